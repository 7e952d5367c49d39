#pragma once

#include "utils/app_exception.h"
#include "utils/json_read.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct sqlite3;

class KvStoreException : public AppException {
public:
    explicit KvStoreException(QString message)
        : AppException(QStringLiteral("KvStoreException"), std::move(message))
    {
    }
};

// A persistent map of text keys to JSON values: one SQLite database file, created owner-only.
// Every change is one SQLite transaction, so a crash at any moment leaves the old or the new
// value. With a key, each value is sealed with AES-256-GCM (bound to its key name), and a sealed
// check record lets open() refuse a wrong key instead of failing value by value later.
class KvStore {
public:
    // Throws KvStoreException when the file cannot be opened or created, is not a store, is
    // damaged, or does not fit `encryptionKey` (wrong key, or encrypted/plain mismatch).
    static std::unique_ptr<KvStore> open(const QString &path, std::optional<QByteArray> encryptionKey = std::nullopt);
    ~KvStore();
    KvStore(const KvStore &) = delete;
    KvStore &operator=(const KvStore &) = delete;

    const QString &path() const { return m_path; }
    bool isEncrypted() const { return m_key.has_value(); }

    // None when absent. Throws KvStoreException when the stored value cannot be read back.
    std::optional<Json> get(const QString &key) const;
    bool contains(const QString &key) const;
    QStringList keys() const;
    // Each completes once the change is on disk; throws KvStoreException on failure.
    void put(const QString &key, const Json &value);
    void remove(const QString &key);

private:
    KvStore(QString path, sqlite3 *db, std::optional<QByteArray> key);
    void initializeSchema();
    [[noreturn]] void fail(const QString &what) const;

    QString m_path;
    sqlite3 *m_db;
    std::optional<QByteArray> m_key;
};
