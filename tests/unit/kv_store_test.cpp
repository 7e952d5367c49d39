/*
 * Drives KvStore against real SQLite files in a temporary folder, in several tests once without a
 * key and once with one. The usual path is to write through a store, let it go out of scope so
 * that the file is closed, and then reopen it or read its raw bytes to see what reached the disk.
 * One test changes a row with plain SQL behind the store's back, and the last one starts a
 * separate writer process and kills it. Each test has its own folder, and stores within it differ
 * only by file name.
 */
#include "platform/process_tools.h"
#include "support/posix_mode.h"
#include "support/test_processes.h"
#include "support/test_helpers.h"
#include "utils/aes_gcm.h"
#include "utils/kv_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <random>

namespace {

// Sixty-four hex digits decode to 32 bytes, against the 16 bytes of the short key that
// OpenRefusesWhatItCannotTrust expects to be turned down.
const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");


// ASSERT_EQ returns from this helper only, so after a failed open the failure is recorded but the
// calling test carries on. The error text belongs to the connection and has to be read before
// sqlite3_close.
void execSql(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

struct Mode {
    const char *name;
    // Passed straight to KvStore::open: no value opens a plain store, a value opens an encrypted
    // one.
    std::optional<QByteArray> key;
};
// KilledWriterLeavesOldOrNewValue picks a mode with round % 2 and keeps a two-element array beside
// it, so a third mode needs changes there too.
const Mode kModes[] = {{"plain", std::nullopt}, {"encrypted", kKey}};

class KvStoreTest : public ::testing::Test {
protected:
    // The same name gives the same file within one test, which is how a store is reopened. The
    // default serves tests that need a single store.
    QString path(const char *name = "store.sqlite") const { return QDir(m_dir.path()).filePath(QLatin1String(name)); }
    QTemporaryDir m_dir;
};

TEST_F(KvStoreTest, ValuesKeepTheirTypesAcrossReopen)
{
    // The position is part of the key: values[3] is stored as k3. Adding a value at the front
    // would shift what the k0 and k1 steps below act on.
    const Json values[] = {true, false, "text", u8"中文 🛒", "", 42, -7.5, Json{{"a", Json::array({1, "b"})}}};
    for (const Mode &mode : kModes) {
        SCOPED_TRACE(mode.name);
        const QString file = path(mode.name);
        {
            auto store = KvStore::open(file, mode.key);
            for (size_t i = 0; i < std::size(values); ++i)
                store->put(QStringLiteral("k%1").arg(i), values[i]);
            store->put(QStringLiteral("k0"), false); // overwrite
            store->remove(QStringLiteral("k1"));
            // Removing a key that does not exist must be accepted quietly; an exception here would
            // fail the test.
            store->remove(QStringLiteral("never-there"));
        }
        // The block above has ended, so the first store is closed and these reads come from the
        // file rather than from anything it held in memory.
        auto store = KvStore::open(file, mode.key);
        // A stored false must come back as a value holding false, which is different from the
        // empty result of the removed k1.
        EXPECT_EQ(store->get(QStringLiteral("k0")), Json(false));
        EXPECT_FALSE(store->get(QStringLiteral("k1")));
        EXPECT_FALSE(store->contains(QStringLiteral("k1")));
        for (size_t i = 2; i < std::size(values); ++i) {
            const auto value = store->get(QStringLiteral("k%1").arg(i));
            ASSERT_TRUE(value) << i;
            // The texts are compared because Json treats 42 and 42.0 as equal, while dump() writes
            // them differently and so reveals an integer that came back as a float.
            EXPECT_EQ(value->dump(), values[i].dump()) << i;
        }
        // Eight values were put and k1 was removed, which leaves seven. The overwrite of k0 must
        // not have added a second entry.
        EXPECT_EQ(store->keys().size(), qsizetype(std::size(values) - 1));
        EXPECT_POSIX_MODE(file, 0600);
    }
}

TEST_F(KvStoreTest, EncryptedValuesNeverReachTheFileInTheClear)
{
    const QString secret = QStringLiteral("hunter2-very-secret");
    for (const Mode &mode : kModes) {
        const QString file = path(mode.name);
        // The store is a temporary and is closed at the end of this statement, before the file's
        // bytes are read.
        KvStore::open(file, mode.key)->put(QStringLiteral("password"), secret.toStdString());
        // The plain store shows that looking for the bytes would find them.
        EXPECT_EQ(readAll(file).contains(secret.toUtf8()), !mode.key) << mode.name;
    }
}

TEST_F(KvStoreTest, ExistingFileIsMadeOwnerOnly)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows has no POSIX file modes, and this is only about them";
#endif
    KvStore::open(path());
    // Owner read and write plus read for others is 0604, so the second open has something to take
    // away.
    QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    KvStore::open(path());
    EXPECT_POSIX_MODE(path(), 0600);
}

TEST_F(KvStoreTest, OpenRefusesWhatItCannotTrust)
{
    struct Case {
        const char *name;
        // Puts the file into the state to be refused; every store it opens is closed again by the
        // time it returns.
        std::function<void(const QString &)> prepare;
        std::optional<QByteArray> key;
    };
    const Case cases[] = {
        {"wrong key", [](const QString &p) { KvStore::open(p, kKey)->put(QStringLiteral("a"), 1); },
         aes_gcm::sha256("another key")},
        {"wrong key on an empty encrypted store", [](const QString &p) { KvStore::open(p, kKey); },
         aes_gcm::sha256("another key")},
        {"encrypted store opened as plain", [](const QString &p) { KvStore::open(p, kKey); }, std::nullopt},
        {"plain values opened with a key", [](const QString &p) { KvStore::open(p)->put(QStringLiteral("a"), 1); }, kKey},
        {"not a database", [](const QString &p) { writeFile(p, QByteArray(4096, 'z')); }, std::nullopt},
        {"cut in half",
         [](const QString &p) {
             {
                 // The inner block closes the store first, so that the bytes read below are the
                 // finished file.
                 auto store = KvStore::open(p, kKey);
                 for (int i = 0; i < 8; ++i)
                     store->put(QStringLiteral("key%1").arg(i), std::string(6000, 'v'));
             }
             const QByteArray whole = readAll(p);
             // The first half is kept, so the file still starts with a proper database header and
             // the damage lies further on.
             writeFile(p, whole.left(whole.size() / 2));
         },
         kKey},
        {"a short key", [](const QString &) {}, QByteArray(16, 'k')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(c.name);
        // The short key case prepares nothing, so there the comparison of contents is about a path
        // where no file was written.
        c.prepare(file);
        const QByteArray before = readAll(file);
        EXPECT_THROW(KvStore::open(file, c.key), KvStoreException);
        EXPECT_EQ(readAll(file), before) << "a refused store is left as it was";
    }
}

// Both rows are sealed with the same key, so the copied bytes are intact in themselves. They can
// only be refused because a sealed value is bound to the name it was stored under.
TEST_F(KvStoreTest, SealedValueMovedToAnotherKeyDoesNotOpen)
{
    {
        auto store = KvStore::open(path(), kKey);
        store->put(QStringLiteral("merchantToken"), "token");
        store->put(QStringLiteral("username"), "alice");
    }
    execSql(path(), "UPDATE entries SET value = (SELECT value FROM entries WHERE key = 'merchantToken') "
                    "WHERE key = 'username'");
    // Opening still succeeds and merchantToken still reads; the misplaced value is noticed only
    // when username is asked for.
    auto store = KvStore::open(path(), kKey);
    EXPECT_EQ(store->get(QStringLiteral("merchantToken")), Json("token"));
    EXPECT_THROW(store->get(QStringLiteral("username")), KvStoreException);
}

// The writer puts generation 1, 2, 3, ... (each a 60 KB value spanning many pages) and
// prints each number after put() returns. Killed at random moments, the store must open and
// hold the last printed generation or the one being written, with an intact body.
TEST_F(KvStoreTest, KilledWriterLeavesOldOrNewValue)
{
    const QString writer = test_processes::toolPath(QStringLiteral("kv_store_writer"));
    ASSERT_TRUE(QFile::exists(writer)) << writer.toStdString();
    const unsigned randomStart = std::random_device{}();
    // Shown with a failure so that the same random choices can be used again, although the exact
    // moment of the kill also depends on the machine.
    SCOPED_TRACE(testing::Message() << "random start " << randomStart);
    std::mt19937 random(randomStart);

    // Highest generation found in each mode's store. The two files live through all 30 rounds, so
    // a store is killed, reopened and continued 15 times.
    qint64 lastSeen[2] = {0, 0};
    int killedMidWrite = 0;
    for (int round = 0; round < 30; ++round) {
        const int modeIndex = round % 2;
        const Mode &mode = kModes[modeIndex];
        const QString file = path(mode.name);
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << mode.name);

        QProcess process;
        process.start(writer, {file, mode.key ? QString::fromLatin1(mode.key->toHex()) : QStringLiteral("-")});
        ASSERT_TRUE(process.waitForStarted());
        // Let it write a few generations, then kill it at an arbitrary point of the next ones.
        const int linesBeforeKill = std::uniform_int_distribution<int>(1, 4)(random);
        QByteArray output;
        // Also ends when the writer has stopped by itself, which the CrashExit check below then
        // reports.
        while (output.count('\n') < linesBeforeKill && process.state() == QProcess::Running) {
            process.waitForReadyRead(5000);
            output += process.readAllStandardOutput();
        }
        QThread::usleep(std::uniform_int_distribution<int>(0, 20000)(random));
        process.kill(); // SIGKILL, or TerminateProcess: a crash on either system
        ASSERT_TRUE(process.waitForFinished(5000));
        ASSERT_EQ(process.exitStatus(), QProcess::CrashExit) << process.readAllStandardError().toStdString();
        // Collects numbers printed between the last read and the kill. Were 8 and 9 left unread,
        // the last printed number would seem to be 7 and a store correctly holding 9 would fail.
        output += process.readAllStandardOutput();
        if (QFile::exists(file + QStringLiteral("-journal")))
            ++killedMidWrite;

        const QList<QByteArray> lines = output.trimmed().split('\n');
        const qint64 lastPrinted = lines.back().toLongLong();
        // The writer must continue from what the store held after this mode's previous round, not
        // start again at 1.
        ASSERT_GT(lastPrinted, lastSeen[modeIndex]);

        std::unique_ptr<KvStore> store;
        ASSERT_NO_THROW(store = KvStore::open(file, mode.key));
        std::optional<Json> value;
        ASSERT_NO_THROW(value = store->get(QStringLiteral("counter")));
        ASSERT_TRUE(value);
        const qint64 generation = value->value("generation", qint64(-1));
        // If 12 was the last number printed, the store may hold 12, or 13 when the kill came
        // between the commit and the print.
        EXPECT_TRUE(generation == lastPrinted || generation == lastPrinted + 1)
            << "store holds " << generation << ", last printed " << lastPrinted;
        // The whole body is one letter chosen by generation, for example 27 % 26 = 1 gives b, so
        // pages mixed from two generations would show.
        EXPECT_EQ(value->value("body", std::string()), std::string(60000, static_cast<char>('a' + generation % 26)));
        lastSeen[modeIndex] = generation;
    }
    // How many kills left a journal behind to roll back, for the curious.
    RecordProperty("killedMidWrite", killedMidWrite);
}

} // namespace
