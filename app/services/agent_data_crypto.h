#pragma once

#include "utils/app_exception.h"
#include "utils/json_read.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class AgentDataCryptoException : public AppException {
public:
    explicit AgentDataCryptoException(QString message)
        : AppException(QStringLiteral("AgentDataCryptoException"), std::move(message))
    {
    }
};

// The "AGENT1:" envelope of the data files the app leaves for the agent: "AGENT1:" followed by
// Base64 of nonce (12 bytes) | AES-256-GCM ciphertext | tag (16 bytes), under the data key.
// Plain text passes through decryption unchanged; files of earlier versions are read with the
// legacy key (SHA-256 of the legacy pass phrase), which is never used for writing.
class AgentDataCrypto {
public:
    static constexpr const char *kPrefix = "AGENT1:";
    // Overrides the built-in legacy pass phrase when set and not empty; the agent reads the same
    // variable (and inherits it from the app), so both read the earlier releases' files alike.
    static constexpr const char *kLegacyPassPhraseEnv = "AGENT_LEGACY_PASSPHRASE";

    static QCoro::Task<QString> encryptFromUtf8(QString text);
    // Throws AgentDataCryptoException on bad Base64, a short body, a body that fits neither key,
    // or plaintext that is not valid UTF-8.
    static QCoro::Task<QString> decryptToUtf8(QString text);
    // The map as JSON indented by two spaces, enveloped, plus one line feed; replaces the file.
    static QCoro::Task<void> writeEncryptedJsonMap(QString file, Json map);
    // None for a missing or blank file or JSON that is not an object; decryption and JSON
    // errors throw AgentDataCryptoException.
    static QCoro::Task<std::optional<Json>> readEncryptedJsonMap(QString file);

    // The pass phrase behind the legacy key: the value set here, else the environment variable,
    // else the built-in default.
    static QString legacyPassPhrase();
    static void setLegacyPassPhrase(std::optional<QString> passPhrase);
    static QByteArray legacyKey();

    // The envelope of `plaintext` under `key`, and its reverse with the legacy fallback.
    static QString sealEnvelope(const QByteArray &key, const QByteArray &plaintext);
    static QString openEnvelope(const QString &text, const QByteArray &key);
};
