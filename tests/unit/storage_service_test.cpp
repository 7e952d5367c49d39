/*
 * Checks what the storage service keeps, where it keeps it and what is left after a restart. The
 * fixture gives each test its own home and documents folder; restart() drops the cached data key
 * and the service instance and initializes a new one over the same files. nowAndAfterRestart()
 * runs the same checks on the running service and on its successor, which separates values held in
 * memory from values on disk. The tests also open the plain session store and the encrypted secure
 * store directly, to see in which of them a value ended up. The last ones cover stores that cannot
 * be opened or written, and a service used before initialize().
 */
#include "services/agent_local_secrets.h"
#include "services/storage_service.h"
#include "support/test_helpers.h"
#include "utils/kv_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include "support/posix_mode.h"

#include <functional>

namespace {

std::string str(const std::optional<QString> &value)
{
    return value ? value->toStdString() : std::string("<none>");
}

// Each test is a fresh process as far as the service is concerned: its own home (so its own
// data key) and documents folder, and no cached key.
class StorageServiceTest : public ::testing::Test {
protected:
    void SetUp() override { AgentLocalSecrets::resetDataKeyCache(); }
    void TearDown() override
    {
        // Runs while both temporary folders still exist, since the fixture's members are destroyed
        // only after TearDown.
        StorageService::resetInstance();
        AgentLocalSecrets::resetDataKeyCache();
    }

    // What the next start of the app sees.
    StorageService &restart()
    {
        // With the cached key gone, the new instance has to get it from the key file again, as a
        // new process would. This is what lets a test replace that file and see the effect.
        AgentLocalSecrets::resetDataKeyCache();
        StorageService &service = StorageService::resetInstance(m_documents.path());
        runTask(service.initialize());
        return service;
    }
    StorageService &service() { return StorageService::instance(); }
    // Runs the checks on the running service, then again after a restart.
    void nowAndAfterRestart(const std::function<void(StorageService &)> &check)
    {
        {
            // The inner block ends this trace before the second round, so a failure after the
            // restart is not labelled "same run" as well.
            SCOPED_TRACE("same run");
            check(service());
        }
        SCOPED_TRACE("next start");
        check(restart());
    }

    QString sessionFile() const
    {
        // The file name comes from the service itself, so the tests look at the very file it uses.
        return QDir(m_documents.path()).filePath(StorageService::storeFileName(StorageService::kSessionBoxName));
    }
    QString secureFile() const
    {
        return QDir(m_documents.path()).filePath(StorageService::storeFileName(StorageService::kSecureSessionBoxName));
    }
    // Spelled out here and not asked of the service: it has to match the place below HOME where
    // the key is kept, or replacing the key would have no effect.
    QString dataKeyFile() const { return QDir(m_home.path()).filePath(QStringLiteral(".store-agent/agent-data-key")); }
    // Opened without a key, and separately from the service, so it shows what is in the file and
    // not what the service holds in memory.
    std::unique_ptr<KvStore> openSession() const { return KvStore::open(sessionFile()); }
    std::unique_ptr<KvStore> openSecure()
    {
        // Makes the key come from this test's home and not from an earlier read.
        AgentLocalSecrets::resetDataKeyCache();
        return KvStore::open(secureFile(), runTask(AgentLocalSecrets::dataKey()));
    }

    QCoro::Task<void> signIn(bool rememberMe, std::optional<QString> token = QStringLiteral("tok-123"))
    {
        // The spaces are deliberate. The device code comes back trimmed as "device-7", while the
        // password comes back with its spaces.
        return service().saveLoginSession(QStringLiteral(" device-7 "), token, QStringLiteral(" pass word "),
                                          rememberMe, QStringLiteral("alice"));
    }

    QTemporaryDir m_home;
    QTemporaryDir m_documents;
    // Members are built in the order of declaration, so this must stay below m_home, whose path it
    // uses.
    ScopedEnv m_homeEnv{"HOME", m_home.path().toUtf8()};
};

TEST_F(StorageServiceTest, FirstStartDefaults)
{
    StorageService &s = restart();
    EXPECT_TRUE(s.hasSessionStore());
    EXPECT_TRUE(s.hasSecureStore());
    // Remember-me is on until a sign-in says otherwise, although nothing has been saved yet.
    EXPECT_TRUE(s.getRememberMe());
    EXPECT_FALSE(s.getSavedUsername());
    EXPECT_FALSE(s.getSavedPassword());
    EXPECT_FALSE(s.getMerchantToken());
    EXPECT_FALSE(s.getSelectedDeviceCode());
    for (const QString &file : {sessionFile(), secureFile()}) {
        ASSERT_TRUE(QFile::exists(file)) << file.toStdString();
        // Only the owner may read or write the files, and that goes for the plain store too.
        EXPECT_POSIX_MODE(file, 0600);
    }
}

TEST_F(StorageServiceTest, SignInIsRememberedAcrossStartsAndSecretsStayEncrypted)
{
    restart();
    runTask(signIn(true));
    nowAndAfterRestart([](StorageService &s) {
        EXPECT_EQ(str(s.getSelectedDeviceCode()), "device-7");
        EXPECT_EQ(str(s.getMerchantToken()), "tok-123");
        EXPECT_EQ(str(s.getSavedUsername()), "alice");
        EXPECT_EQ(str(s.getSavedPassword()), " pass word ") << "the password is kept as typed";
        EXPECT_TRUE(s.getRememberMe());
    });
    // Only harmless values in the plain store, and with their own types.
    auto session = openSession();
    // The device code is stored under the key apiBaseUrl. The exact list also proves that no
    // token, user name or password key is in the plain store.
    EXPECT_EQ(session->keys(), (QStringList{QStringLiteral("apiBaseUrl"), QStringLiteral("rememberMe")}));
    // A JSON boolean, not the text "true".
    EXPECT_EQ(session->get(QStringLiteral("rememberMe")), Json(true));
    EXPECT_EQ(session->get(QStringLiteral("apiBaseUrl")), Json("device-7"));
    EXPECT_EQ(openSecure()->get(QStringLiteral("merchantToken")), Json("tok-123"));
    for (const QString &file : {sessionFile(), secureFile()}) {
        // Searches the raw bytes and not the entries, so a secret left anywhere in the file would
        // be found.
        const QByteArray raw = readAll(file);
        EXPECT_FALSE(raw.contains("tok-123")) << file.toStdString();
        EXPECT_FALSE(raw.contains("pass word")) << file.toStdString();
    }
}

TEST_F(StorageServiceTest, LaterSignInsReplaceOrDropWhatWasSaved)
{
    struct Case {
        const char *name;
        QString deviceCode;
        std::optional<QString> token;
        bool rememberMe;
        std::string expectedDevice, expectedToken, expectedUser;
    };
    const Case cases[] = {
        {"remember-me off forgets the credentials", QStringLiteral("d2"), QStringLiteral("t2"), false, "d2", "t2", "<none>"},
        {"blank token removes the token", QStringLiteral("d3"), QStringLiteral("  \t"), true, "d3", "<none>", "bob"},
        {"absent token removes the token", QStringLiteral("d4"), std::nullopt, true, "d4", "<none>", "bob"},
        {"blank device code removes the device", QStringLiteral("  "), QStringLiteral(" t5 "), true, "<none>", "t5", "bob"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        // Fills the stores with alice's values first. Without them, the cases that expect
        // something to be dropped would pass on an empty store.
        runTask(signIn(true));
        runTask(service().saveLoginSession(c.deviceCode, c.token, QStringLiteral("pw"), c.rememberMe, QStringLiteral("bob")));
        nowAndAfterRestart([&](StorageService &s) {
            EXPECT_EQ(str(s.getSelectedDeviceCode()), c.expectedDevice);
            EXPECT_EQ(str(s.getMerchantToken()), c.expectedToken);
            EXPECT_EQ(str(s.getSavedUsername()), c.expectedUser);
            // The password follows the remember-me flag alone: a blank token or device code does
            // not drop it.
            EXPECT_EQ(s.getSavedPassword().has_value(), c.rememberMe);
            EXPECT_EQ(s.getRememberMe(), c.rememberMe);
        });
        // The next case begins with restart(), which then finds no saved values. The key file is
        // left in place.
        QFile::remove(sessionFile());
        QFile::remove(secureFile());
    }
}

TEST_F(StorageServiceTest, SignOutKeepsOnlyRegistrationPasswords)
{
    restart();
    // Signs in with remember-me off, so that the value true after the sign-out can only come from
    // the default.
    runTask(signIn(false));
    runTask(service().savePlatformRegistrationPassword(QStringLiteral("shopee"), QStringLiteral("reg-pw")));
    runTask(service().clearLoginSession());
    nowAndAfterRestart([](StorageService &s) {
        EXPECT_FALSE(s.getSelectedDeviceCode());
        EXPECT_FALSE(s.getMerchantToken());
        EXPECT_FALSE(s.getSavedUsername());
        EXPECT_TRUE(s.getRememberMe()) << "back to its default";
        EXPECT_EQ(str(s.getPlatformRegistrationPassword(QStringLiteral("shopee"))), "reg-pw");
    });
    // The sign-out removes the keys themselves, the remember-me flag included, and does not just
    // blank their values.
    EXPECT_TRUE(openSession()->keys().isEmpty());
}

TEST_F(StorageServiceTest, RegistrationPasswordsBelongToTheMerchantWhoSavedThem)
{
    StorageService &s = restart();
    const auto signInAs = [&](const char *username) {
        // Remember-me is off, so the user name is not kept as a saved credential. The service must
        // still know whose registration passwords it holds.
        runTask(s.saveLoginSession(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("token"), QStringLiteral("pw"),
                                   false, QString::fromLatin1(username)));
    };
    signInAs("alice");
    runTask(s.savePlatformRegistrationPassword(QStringLiteral("tiktok"), QStringLiteral("alice-tt")));
    runTask(s.clearLoginSession());
    // The same merchant comes back after a sign-out and finds the password again; bob, below, must
    // not.
    signInAs("alice");
    EXPECT_EQ(str(s.getPlatformRegistrationPassword(QStringLiteral("tiktok"))), "alice-tt");
    runTask(s.clearLoginSession());
    signInAs("bob");
    EXPECT_FALSE(s.getPlatformRegistrationPassword(QStringLiteral("tiktok")));
    nowAndAfterRestart([](StorageService &r) { EXPECT_FALSE(r.getPlatformRegistrationPassword(QStringLiteral("tiktok"))); });
    // Nothing of alice's is stored in the clear either.
    EXPECT_FALSE(openSession()->keys().contains(QStringLiteral("registrationPasswordOwner")));
}

TEST_F(StorageServiceTest, RegistrationPasswordsByPlatform)
{
    StorageService &s = restart();
    // The platform name is trimmed and its case ignored, so " Lazada " and "LAZADA" share the one
    // key checked below. The password is trimmed too, unlike the sign-in password.
    runTask(s.savePlatformRegistrationPassword(QStringLiteral(" Lazada "), QStringLiteral("  laz-pw ")));
    EXPECT_EQ(str(s.getLazadaRegistrationPassword()), "laz-pw");
    EXPECT_EQ(str(s.getPlatformRegistrationPassword(QStringLiteral("LAZADA"))), "laz-pw");
    EXPECT_EQ(openSecure()->keys(), QStringList{QStringLiteral("lazadaRegistrationPassword")});
    EXPECT_FALSE(s.getPlatformRegistrationPassword(QStringLiteral("tiktok")));

    // Saved before the loop to show that removing the Lazada password leaves another platform's
    // alone, also after a restart.
    runTask(s.savePlatformRegistrationPassword(QStringLiteral("TikTok"), QStringLiteral("tt")));
    // A null string and one of spaces both delete the saved password. "again" is saved on each
    // pass so that there is something to delete.
    for (const QString &blank : {QString(), QStringLiteral("   ")}) {
        runTask(s.savePlatformRegistrationPassword(QStringLiteral("lazada"), QStringLiteral("again")));
        runTask(s.savePlatformRegistrationPassword(QStringLiteral("lazada"), blank));
        EXPECT_FALSE(s.getLazadaRegistrationPassword());
    }
    EXPECT_EQ(str(restart().getPlatformRegistrationPassword(QStringLiteral("tiktok"))), "tt");
}

TEST_F(StorageServiceTest, EarlierVersionsPlainCredentialsMoveToTheSecureStore)
{
    {
        // Sets up the files as an earlier version would leave them. The block closes this handle
        // before the service starts.
        auto session = openSession();
        session->put(QStringLiteral("merchantToken"), "old-token");
        session->put(QStringLiteral("username"), "old-user");
        session->put(QStringLiteral("password"), 12345); // any value type: its text form moves
        session->put(QStringLiteral("apiBaseUrl"), "dev-1");
        // Only the user name exists in both stores, which makes it the one conflict the move has
        // to settle.
        openSecure()->put(QStringLiteral("username"), "newer-user");
    }
    StorageService &s = restart();
    EXPECT_EQ(str(s.getMerchantToken()), "old-token");
    EXPECT_EQ(str(s.getSavedUsername()), "newer-user") << "a value already in the secure store stays";
    EXPECT_EQ(str(s.getSavedPassword()), "12345");
    EXPECT_EQ(str(s.getSelectedDeviceCode()), "dev-1");
    // The plain user name is removed too, although its value lost to the one in the secure store.
    EXPECT_EQ(openSession()->keys(), QStringList{QStringLiteral("apiBaseUrl")});
    // Looks past the key list because SQLite can leave the bytes of a deleted entry in unused
    // parts of the file.
    EXPECT_FALSE(readAll(sessionFile()).contains("old-token"));
}

// A trigger in the secure store's file refuses every new entry: reads work, the move's write fails.
TEST_F(StorageServiceTest, AFailedLegacyMoveStillLoadsTheDeviceCode)
{
    {
        auto session = openSession();
        session->put(QStringLiteral("merchantToken"), "old-token");
        session->put(QStringLiteral("apiBaseUrl"), "dev-1");
        // Opened only to create the store, since the trigger below needs an existing entries
        // table.
        openSecure();
    }
    auto refuseWrites = [&](bool refuse) {
        // Uses SQLite directly to change the file behind the service's back. A failed ASSERT in
        // here leaves only this lambda, not the test.
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(secureFile()).constData(), &db), SQLITE_OK);
        // RAISE(ABORT) makes the INSERT itself fail, while opening the store and reading from it
        // go on working.
        const char *sql = refuse ? "CREATE TRIGGER refuse BEFORE INSERT ON entries BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                                 : "DROP TRIGGER refuse;";
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    };
    refuseWrites(true);
    AgentLocalSecrets::resetDataKeyCache();
    // restart() will not do here: initialize() throws, so it would never return the service that
    // the checks below need.
    StorageService &s = StorageService::resetInstance(m_documents.path());
    EXPECT_THROW(runTask(s.initialize()), StorageServiceException) << "the failed move is still reported";
    ASSERT_TRUE(s.hasSecureStore());
    EXPECT_TRUE(openSession()->contains(QStringLiteral("merchantToken"))) << "the plain copy stays until it is moved";
    // Loaded into memory: the running service keeps it when the file's copy goes.
    openSession()->remove(QStringLiteral("apiBaseUrl"));
    EXPECT_EQ(str(s.getSelectedDeviceCode()), "dev-1");

    // With the trigger gone the same move succeeds, which shows that the failed attempt left the
    // plain token fit for another try.
    refuseWrites(false);
    StorageService &next = restart();
    EXPECT_EQ(str(next.getMerchantToken()), "old-token") << "moved on the next start";
    EXPECT_FALSE(openSession()->contains(QStringLiteral("merchantToken")));
}

// The key file replaced by other content: the secure store cannot be opened.
TEST_F(StorageServiceTest, WrongDataKeyKeepsCredentialsInMemoryOnly)
{
    restart();
    runTask(signIn(true, QStringLiteral("first-token")));
    writeFile(dataKeyFile(), "replaced by someone");
    // Kept to prove later that neither the failed opening nor the writes after it changed a byte.
    const QByteArray secureBefore = readAll(secureFile());

    // initialize() returns normally here: a secure store that will not open is not an error for
    // it, unlike a session store that will not open.
    StorageService &s = restart();
    EXPECT_TRUE(s.hasSessionStore());
    EXPECT_FALSE(s.hasSecureStore());
    EXPECT_FALSE(s.getMerchantToken());
    // The device code is in the plain store, so it does not depend on the data key.
    EXPECT_EQ(str(s.getSelectedDeviceCode()), "device-7");

    // Sign-in still works for this run.
    runTask(s.saveLoginSession(QStringLiteral("device-8"), QStringLiteral("run-token"), QStringLiteral("pw"), true,
                               QStringLiteral("carol")));
    runTask(s.savePlatformRegistrationPassword(QStringLiteral("shopee"), QStringLiteral("reg")));
    EXPECT_EQ(str(s.getMerchantToken()), "run-token");
    EXPECT_EQ(str(s.getSavedUsername()), "carol");
    EXPECT_EQ(str(s.getPlatformRegistrationPassword(QStringLiteral("shopee"))), "reg");

    // Nothing sensitive reached either file.
    EXPECT_EQ(openSession()->keys(), (QStringList{QStringLiteral("apiBaseUrl"), QStringLiteral("rememberMe")}));
    EXPECT_FALSE(readAll(sessionFile()).contains("run-token"));
    EXPECT_EQ(readAll(secureFile()), secureBefore) << "the unreadable store is left alone";

    runTask(s.clearLoginSession());
    EXPECT_FALSE(s.getMerchantToken());
    EXPECT_FALSE(s.getSavedUsername());

    // Signs in once more after the sign-out, so that the last check has a token to lose at the
    // restart.
    runTask(s.saveLoginSession(QStringLiteral("device-8"), QStringLiteral("run-token"), QStringLiteral("pw"), true,
                               QStringLiteral("carol")));
    EXPECT_FALSE(restart().getMerchantToken()) << "gone at exit";
}

TEST_F(StorageServiceTest, WithoutSecureStorePlainLegacyValuesAreReadAndDeleted)
{
    {
        // Only the plain store holds credentials here, so a token that is read back can have come
        // from nowhere else.
        auto session = openSession();
        session->put(QStringLiteral("merchantToken"), "legacy-token");
        session->put(QStringLiteral("username"), "legacy-user");
    }
    // These 8192 bytes are not an SQLite database, so the file exists but cannot be opened as a
    // store.
    writeFile(secureFile(), QByteArray(8192, 'x')); // damaged secure store
    StorageService &s = restart();
    ASSERT_FALSE(s.hasSecureStore());
    EXPECT_EQ(str(s.getMerchantToken()), "legacy-token");
    EXPECT_EQ(str(s.getSavedUsername()), "legacy-user");
    EXPECT_TRUE(openSession()->contains(QStringLiteral("merchantToken"))) << "not migrated without a secure store";

    runTask(s.saveLoginSession(QStringLiteral("d"), QStringLiteral("new-token"), QStringLiteral("pw"), true,
                               QStringLiteral("new-user")));
    EXPECT_EQ(str(s.getMerchantToken()), "new-token") << "this run's value comes first";
    EXPECT_EQ(openSession()->get(QStringLiteral("merchantToken")), Json("legacy-token")) << "never overwritten in the clear";

    // Has to clear both places: the values held for this run and the old plain ones. If the plain
    // ones stayed, the token would turn up again once the newer value was gone.
    runTask(s.clearLoginSession());
    EXPECT_FALSE(s.getMerchantToken());
    EXPECT_FALSE(s.getSavedUsername());
    EXPECT_TRUE(openSession()->keys().isEmpty());
}

TEST_F(StorageServiceTest, UnopenableSessionStoreFailsInitializeAndLeavesReadsEmpty)
{
    writeFile(sessionFile(), QByteArray(8192, 'x'));
    // Calls initialize() itself and not through restart(), because the exception is expected and
    // the service is still used afterwards.
    StorageService &s = StorageService::resetInstance(m_documents.path());
    EXPECT_THROW(runTask(s.initialize()), StorageServiceException);
    EXPECT_FALSE(s.hasSessionStore());
    EXPECT_FALSE(s.getSelectedDeviceCode());
    EXPECT_TRUE(s.getRememberMe());

    // Sign-in carries on for this run, with nothing written anywhere.
    EXPECT_NO_THROW(runTask(s.saveLoginSession(QStringLiteral("d"), QStringLiteral("tok"), QStringLiteral("pw"), true,
                                               QStringLiteral("u"))));
    // After a failed initialize() the values are held in memory, which differs from a service that
    // was never initialized, as the next test shows.
    EXPECT_EQ(str(s.getMerchantToken()), "tok");
    EXPECT_EQ(str(s.getSelectedDeviceCode()), "d");
    // The damaged file is neither repaired nor replaced by a new store.
    EXPECT_EQ(readAll(sessionFile()), QByteArray(8192, 'x'));
}

TEST_F(StorageServiceTest, BeforeInitializeReadsAreEmptyAndWritesSkipped)
{
    // No initialize() yet. The calls must return without an error, and their values are not even
    // kept in memory.
    StorageService &s = StorageService::resetInstance(m_documents.path());
    runTask(s.saveLoginSession(QStringLiteral("d"), QStringLiteral("tok"), QStringLiteral("pw"), false, QStringLiteral("u")));
    runTask(s.savePlatformRegistrationPassword(QStringLiteral("lazada"), QStringLiteral("x")));
    EXPECT_FALSE(s.getSelectedDeviceCode());
    EXPECT_FALSE(s.getMerchantToken());
    EXPECT_FALSE(s.getLazadaRegistrationPassword());
    EXPECT_TRUE(s.getRememberMe());
    EXPECT_FALSE(QFile::exists(sessionFile()));

    // The skipped writes are not made up for later: the token stays missing, and remember-me is
    // true although the sign-in passed false.
    runTask(s.initialize());
    EXPECT_FALSE(s.getMerchantToken());
    EXPECT_TRUE(s.getRememberMe());
}

TEST_F(StorageServiceTest, InstanceIsOnePerProcessUntilReset)
{
    StorageService &a = StorageService::instance();
    EXPECT_EQ(&a, &StorageService::instance());
    StorageService &b = StorageService::resetInstance(m_documents.path());
    // The new instance takes the old one's place for later callers, so service() in the fixture
    // finds it. The reference a is not used again after the reset.
    EXPECT_EQ(&b, &StorageService::instance());
    runTask(b.initialize());
    EXPECT_EQ(b.storeFolder(), m_documents.path());
    EXPECT_TRUE(QFile::exists(sessionFile()));
}

} // namespace
