/*
 * Keeps JSON values in an SQLite table, optionally sealing each one under a key. Opening creates
 * the file, connects, then checks integrity and key in initializeSchema() before the caller gets a
 * store. Afterwards a write goes from JSON to text, through the optional seal, into a bound blob,
 * and a read takes the same path backwards. Statements are locals that end with their scope, and
 * failures surface as KvStoreException.
 */
#include "utils/kv_store.h"

#include "platform/file_sync.h"
#include "utils/aes_gcm.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>


namespace {

// The check record lives in the meta table, so an entry that happens to use this name does not
// collide with it.
constexpr char kCheckName[] = "cipherCheck";
// Compared exactly on open: changing this text makes existing encrypted stores refuse their right
// key.
constexpr char kCheckPlaintext[] = "veltaro key-value store";

// Owns one prepared statement for the length of a scope. A failed prepare leaves it null, so
// callers test ok() before binding or stepping.
class Statement {
public:
    Statement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            m_stmt = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return m_stmt != nullptr; }
    bool bind(int index, const QByteArray &text)
    {
        // SQLITE_TRANSIENT makes SQLite take its own copy, which is what lets callers pass
        // temporaries such as key.toUtf8().
        return sqlite3_bind_text(m_stmt, index, text.constData(), int(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    bool bindBlob(int index, const QByteArray &blob)
    {
        return sqlite3_bind_blob(m_stmt, index, blob.constData(), int(blob.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    int step() { return sqlite3_step(m_stmt); }
    int columnInt(int index) const { return sqlite3_column_int(m_stmt, index); }
    QByteArray column(int index) const
    {
        // The blob is fetched before its size, so the byte count belongs to that form of the
        // value. SQLite gives a null pointer for a zero-length blob, which becomes an empty array
        // here.
        const void *data = sqlite3_column_blob(m_stmt, index);
        const int size = sqlite3_column_bytes(m_stmt, index);
        return data ? QByteArray(static_cast<const char *>(data), size) : QByteArray();
    }

private:
    sqlite3_stmt *m_stmt = nullptr;
};

// Binds each sealed value to its key name, so values swapped between keys do not open.
QByteArray associatedData(const QString &key)
{
    // Key "token" gives "kv:token". The check record is sealed with plain "check", which lacks the
    // prefix, so it cannot pass as an entry or the reverse. Changing the prefix makes existing
    // sealed values unreadable.
    return QByteArrayLiteral("kv:") + key.toUtf8();
}

// Created owner-only before SQLite sees it; an empty file is a valid empty database.
bool createOwnerOnly(const QString &path)
{
    if (QFileInfo::exists(path))
        return true;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return QFileInfo::exists(path); // someone else created it meanwhile
    return true;
}

} // namespace

std::unique_ptr<KvStore> KvStore::open(const QString &path, std::optional<QByteArray> encryptionKey)
{
    // Checked before the file is touched, so a key of the wrong length leaves no new file behind.
    if (encryptionKey && encryptionKey->size() != aes_gcm::kKeySize)
        throw KvStoreException(QStringLiteral("the store key must be 32 bytes"));
    if (!createOwnerOnly(path))
        throw KvStoreException(QStringLiteral("cannot create ") + path);
    platform::restrictToOwner(path, false);

    sqlite3 *db = nullptr;
    // NOMUTEX leaves the connection without a lock of its own, so a store must not be used from
    // two threads at the same time.
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The text is copied out
        // before the close frees it, and without a handle it comes from the result code.
        const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        throw KvStoreException(QStringLiteral("cannot open ") + path + QStringLiteral(": ") + message);
    }
    // The store owns the connection from here, so an exception from initializeSchema() still
    // closes it through the destructor.
    std::unique_ptr<KvStore> store(new KvStore(path, db, std::move(encryptionKey)));
    store->initializeSchema();
    return store;
}

KvStore::KvStore(QString path, sqlite3 *db, std::optional<QByteArray> key)
    : m_path(std::move(path)), m_db(db), m_key(std::move(key))
{
}

KvStore::~KvStore()
{
    // sqlite3_close refuses while statements are unfinalized; each method's Statement is a local,
    // so none outlives its call.
    sqlite3_close(m_db);
}

void KvStore::fail(const QString &what) const
{
    throw KvStoreException(what + QStringLiteral(" (") + m_path + QStringLiteral("): ")
                           + QString::fromUtf8(sqlite3_errmsg(m_db)));
}

void KvStore::initializeSchema()
{
    // Another process may hold the file briefly (the agent, a second start).
    sqlite3_busy_timeout(m_db, 5000);
    // Rollback journal, synced on every commit: a kill or power cut leaves the last committed state.
    // Deleted values are overwritten, whatever the SQLite build's default: a credential moved out
    // of the plain store must not linger in its free pages (Debian's build has this on, the
    // Windows one does not).
    if (sqlite3_exec(m_db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; PRAGMA secure_delete=ON;",
                     nullptr, nullptr, nullptr)
        != SQLITE_OK)
        fail(QStringLiteral("cannot configure the store"));
    {
        // quick_check answers with the single row "ok" when it finds nothing wrong. The block
        // finalizes the statement before the transaction starts.
        Statement check(m_db, "PRAGMA quick_check");
        if (!check.ok() || check.step() != SQLITE_ROW || check.column(0) != "ok")
            throw KvStoreException(QStringLiteral("the store is damaged (") + m_path + QLatin1Char(')'));
    }
    // IMMEDIATE takes the write lock at once, so looking for the check record and adding it form
    // one step. Two processes opening a new store with different keys cannot both find it empty
    // and claim it.
    if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(QStringLiteral("cannot open the store"));
    auto rollback = [this] { sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr); };
    if (sqlite3_exec(m_db,
                     "CREATE TABLE IF NOT EXISTS entries (key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL);"
                     "CREATE TABLE IF NOT EXISTS meta (name TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL);",
                     nullptr, nullptr, nullptr)
        != SQLITE_OK) {
        // Copied first, because the rollback replaces the connection's last error text.
        const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
        rollback();
        throw KvStoreException(QStringLiteral("not a key-value store (") + m_path + QStringLiteral("): ") + message);
    }

    // Stays empty when no check record exists, which means the store is plain or new.
    std::optional<QByteArray> storedCheck;
    {
        Statement select(m_db, "SELECT value FROM meta WHERE name = ?");
        if (!select.ok() || !select.bind(1, kCheckName)) {
            rollback();
            fail(QStringLiteral("cannot read the store"));
        }
        if (select.step() == SQLITE_ROW)
            storedCheck = select.column(0);
    }
    QString refusal;
    // Four cases: a record without a key is refused; a record with a key must open to the known
    // text; a key without a record is accepted only while there are no entries; neither means a
    // plain store, and nothing is written.
    if (storedCheck && !m_key) {
        refusal = QStringLiteral("the store is encrypted");
    } else if (storedCheck) {
        const auto opened = aes_gcm::open(*m_key, *storedCheck, QByteArrayLiteral("check"));
        if (!opened || *opened != kCheckPlaintext)
            refusal = QStringLiteral("wrong key for the store");
    } else if (m_key) {
        Statement count(m_db, "SELECT EXISTS (SELECT 1 FROM entries)");
        if (!count.ok() || count.step() != SQLITE_ROW) {
            rollback();
            fail(QStringLiteral("cannot read the store"));
        }
        // Entries without a check record were not written under any key of ours.
        if (count.columnInt(0) != 0) {
            refusal = QStringLiteral("the store holds values that are not encrypted");
        } else {
            // First open with a key: the record is written now, so later opens can tell a wrong
            // key even while the store has no entries.
            Statement insert(m_db, "INSERT INTO meta (name, value) VALUES (?, ?)");
            if (!insert.ok() || !insert.bind(1, kCheckName)
                || !insert.bindBlob(2, aes_gcm::seal(*m_key, kCheckPlaintext, QByteArrayLiteral("check")))
                || insert.step() != SQLITE_DONE) {
                rollback();
                fail(QStringLiteral("cannot initialise the store"));
            }
        }
    }
    // Refusals are collected and thrown here, after the statements above have been finalized and
    // the transaction is undone.
    if (!refusal.isEmpty()) {
        rollback();
        throw KvStoreException(refusal + QStringLiteral(" (") + m_path + QLatin1Char(')'));
    }
    if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        rollback();
        fail(QStringLiteral("cannot initialise the store"));
    }
}

std::optional<Json> KvStore::get(const QString &key) const
{
    Statement select(m_db, "SELECT value FROM entries WHERE key = ?");
    if (!select.ok() || !select.bind(1, key.toUtf8()))
        fail(QStringLiteral("cannot read from the store"));
    const int rc = select.step();
    if (rc == SQLITE_DONE)
        return std::nullopt;
    if (rc != SQLITE_ROW)
        fail(QStringLiteral("cannot read from the store"));
    QByteArray stored = select.column(0);
    if (m_key) {
        // Opening fails for a wrong key, altered bytes or a value sealed under another key name;
        // the three cannot be told apart here.
        auto opened = aes_gcm::open(*m_key, stored, associatedData(key));
        if (!opened)
            throw KvStoreException(QStringLiteral("a stored value does not decrypt (") + m_path + QLatin1Char(')'));
        stored = *opened;
    }
    auto value = json_read::parse(stored);
    if (!value)
        throw KvStoreException(QStringLiteral("a stored value is damaged (") + m_path + QLatin1Char(')'));
    return value;
}

bool KvStore::contains(const QString &key) const
{
    // Looks only for the row, so it answers true even for a value that get() could not decrypt or
    // parse.
    Statement select(m_db, "SELECT 1 FROM entries WHERE key = ?");
    if (!select.ok() || !select.bind(1, key.toUtf8()))
        fail(QStringLiteral("cannot read from the store"));
    const int rc = select.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        fail(QStringLiteral("cannot read from the store"));
    return rc == SQLITE_ROW;
}

QStringList KvStore::keys() const
{
    // Default SQLite text order compares bytes, so "Z" comes before "a".
    Statement select(m_db, "SELECT key FROM entries ORDER BY key");
    if (!select.ok())
        fail(QStringLiteral("cannot read from the store"));
    QStringList out;
    int rc;
    while ((rc = select.step()) == SQLITE_ROW)
        out.append(QString::fromUtf8(select.column(0)));
    // The loop also ends on an error, and a partial list must not pass for the full one.
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("cannot read from the store"));
    return out;
}

void KvStore::put(const QString &key, const Json &value)
{
    QByteArray stored = QByteArray::fromStdString(value.dump());
    if (m_key)
        stored = aes_gcm::seal(*m_key, stored, associatedData(key));
    // One statement outside an explicit transaction commits by itself, so an existing key is
    // replaced without a moment in which it is absent.
    Statement upsert(m_db, "INSERT INTO entries (key, value) VALUES (?, ?) "
                           "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
    if (!upsert.ok() || !upsert.bind(1, key.toUtf8()) || !upsert.bindBlob(2, stored) || upsert.step() != SQLITE_DONE)
        fail(QStringLiteral("cannot write to the store"));
}

void KvStore::remove(const QString &key)
{
    Statement del(m_db, "DELETE FROM entries WHERE key = ?");
    // Removing an absent key matches no row and still ends in SQLITE_DONE, so it counts as
    // success.
    if (!del.ok() || !del.bind(1, key.toUtf8()) || del.step() != SQLITE_DONE)
        fail(QStringLiteral("cannot write to the store"));
}
