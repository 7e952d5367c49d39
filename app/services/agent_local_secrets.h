#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// The two per-user secrets shared with the local automation agent, kept as files of 64
// lower-case hex digits in "<home>/.store-agent". Reading them never fails: a missing, empty or
// unreadable file is replaced by a fresh random value.
class AgentLocalSecrets {
public:
    static constexpr const char *kFolderName = ".store-agent";
    static constexpr const char *kTokenFileName = "agent-token";
    static constexpr const char *kDataKeyFileName = "agent-data-key";

    // The agent's bearer token. Read from the file on every call, never kept in memory.
    static QCoro::Task<QString> authToken();
    // The 32-byte key of agent data files and of the secure store; read once per process.
    static QCoro::Task<QByteArray> dataKey();

    // "<HOME or USERPROFILE or the working folder>/.store-agent".
    static QString secretFolder();
    // Forgets the cached data key, so the next dataKey() reads the file again (tests).
    static void resetDataKeyCache();

    // The trimmed content of an existing, non-empty secret file, else a new value written to it.
    static QCoro::Task<QString> _readOrCreate(QString name);
    // The trimmed content of an existing, non-empty secret file; none otherwise or on any error.
    static QCoro::Task<std::optional<QString>> _readExisting(QString name);
    // Hex text (either case, trimmed) to bytes; empty on an odd length or a pair that is not hex.
    static QByteArray _hexToBytes(const QString &text);
};
