/*
 * Runs AgentLocalSecrets against a temporary HOME to pin down how the token and the data key are
 * created, read, cached and located. The tests write secret files by hand, call the accessors and
 * compare both the returned value and what the file holds afterwards. The two secrets differ in
 * one vital way: the token is read again on each call, whereas the data key is kept in the process
 * until resetDataKeyCache, so a test that changes the key file must reset before it can see the
 * change.
 */
#include "services/agent_local_secrets.h"
#include "support/test_helpers.h"
#include "utils/aes_gcm.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/posix_mode.h"

namespace {

bool isSecretText(const QByteArray &content)
{
    // A fresh secret is 32 bytes written as 64 lower-case hex digits. Upper case is refused here
    // although a key file may use it, because this describes what the app generates and not what
    // it accepts.
    return QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromLatin1(content)).hasMatch();
}

// HOME points into m_home for the life of the fixture, and the cache is emptied on both sides of a
// test so that no key travels into or out of it.
class AgentSecretsTest : public ::testing::Test {
protected:
    void SetUp() override { AgentLocalSecrets::resetDataKeyCache(); }
    void TearDown() override { AgentLocalSecrets::resetDataKeyCache(); }

    QString secretFile(const char *name) const { return QDir(m_home.path()).filePath(QStringLiteral(".store-agent/") + QLatin1String(name)); }

    QTemporaryDir m_home;
    // Must follow m_home, whose path it reads while being initialised.
    ScopedEnv m_homeEnv{"HOME", m_home.path().toUtf8()};
};

TEST_F(AgentSecretsTest, FirstUseCreatesBothFilesOwnerOnlyAsBareHex)
{
    // The folder does not exist yet, so this first call has to create it along with the token
    // file.
    const QString token = runTask(AgentLocalSecrets::authToken());
    const QByteArray key = runTask(AgentLocalSecrets::dataKey());

    const QByteArray tokenFile = readAll(secretFile("agent-token"));
    const QByteArray keyFile = readAll(secretFile("agent-data-key"));
    EXPECT_TRUE(isSecretText(tokenFile)) << tokenFile.constData();
    EXPECT_TRUE(isSecretText(keyFile)) << keyFile.constData();
    EXPECT_EQ(token.toLatin1(), tokenFile);
    // The token is handed out as text, the key as bytes: 64 digits in the file become 32 bytes in
    // the result.
    EXPECT_EQ(key, QByteArray::fromHex(keyFile));
    // Guards against one random value being used for both secrets.
    EXPECT_NE(tokenFile, keyFile);

    EXPECT_POSIX_MODE(secretFile("agent-token"), 0600);
    EXPECT_POSIX_MODE(secretFile("agent-data-key"), 0600);
    EXPECT_POSIX_MODE(QDir(m_home.path()).filePath(QStringLiteral(".store-agent")), 0700);
    // No temporary files left beside them.
    EXPECT_EQ(QDir(QDir(m_home.path()).filePath(QStringLiteral(".store-agent"))).entryList(QDir::Files).size(), 2);

    // Later calls return the same values rather than making new ones.
    EXPECT_EQ(runTask(AgentLocalSecrets::authToken()), token);
    // Without the reset the next call could answer from memory and prove nothing about the stored
    // file.
    AgentLocalSecrets::resetDataKeyCache();
    EXPECT_EQ(runTask(AgentLocalSecrets::dataKey()), key);
}

TEST_F(AgentSecretsTest, TokenIsReadTrimmedAndFreshOnEveryCall)
{
    // The token need not be hex: any text that is not blank counts, with the white space around it
    // removed for the caller only.
    writeFile(secretFile("agent-token"), "  written-by-someone-else \r\n");
    EXPECT_EQ(runTask(AgentLocalSecrets::authToken()), QStringLiteral("written-by-someone-else"));
    EXPECT_EQ(readAll(secretFile("agent-token")), "  written-by-someone-else \r\n") << "an accepted file is left as it is";

    // No reset is needed in between, which lets a token changed by another process take effect at
    // once.
    writeFile(secretFile("agent-token"), "rotated");
    EXPECT_EQ(runTask(AgentLocalSecrets::authToken()), QStringLiteral("rotated"));
}

TEST_F(AgentSecretsTest, BlankTokenFileIsReplaced)
{
    // An empty file and one holding only white space are treated alike, as if there were no token
    // yet.
    for (const QByteArray blank : {QByteArray(), QByteArray(" \n\t ")}) {
        writeFile(secretFile("agent-token"), blank);
        const QString token = runTask(AgentLocalSecrets::authToken());
        EXPECT_TRUE(isSecretText(token.toLatin1())) << token.toStdString();
        EXPECT_EQ(readAll(secretFile("agent-token")), token.toLatin1());
        // The new file must be closed to others even though it replaces one written by the test.
        EXPECT_POSIX_MODE(secretFile("agent-token"), 0600);
    }
}

TEST_F(AgentSecretsTest, KeyFileContentDecidesTheKey)
{
    // Half of the digits repeat, but the text has the full 64 and so decodes to 32 bytes.
    const QByteArray hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    struct Case {
        const char *name;
        QByteArray content;
        QByteArray expectedKey;
    };
    // After trimming, exactly 64 hex digits in either case are decoded; any other text is hashed
    // with SHA-256, which also gives 32 bytes. The row with "zz" has the right length of 2 + 62
    // characters but is hashed because that pair is no hex.
    const Case cases[] = {
        {"64 digits", hex, QByteArray::fromHex(hex)},
        {"64 upper-case digits with blanks around", "  " + hex.toUpper() + "\n", QByteArray::fromHex(hex)},
        {"63 digits", hex.left(63), aes_gcm::sha256(hex.left(63))},
        {"a pair that is not hex", "zz" + hex.mid(2), aes_gcm::sha256("zz" + hex.mid(2))},
        {"66 digits", hex + "00", aes_gcm::sha256(hex + "00")},
        {"a word, digest of the trimmed text", " marmot\n", aes_gcm::sha256("marmot")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs the reset, or the key of the first row would be returned for all of them.
        AgentLocalSecrets::resetDataKeyCache();
        writeFile(secretFile("agent-data-key"), c.content);
        const QByteArray key = runTask(AgentLocalSecrets::dataKey());
        EXPECT_EQ(key.size(), 32);
        EXPECT_EQ(key.toHex(), c.expectedKey.toHex());
        EXPECT_EQ(readAll(secretFile("agent-data-key")), c.content) << "a usable key file is never rewritten";
    }
}

TEST_F(AgentSecretsTest, DataKeyIsCachedUntilReset)
{
    // Each pair "aa" decodes to one byte, so the first key is 32 times 0xaa and the later one 32
    // times 0xbb.
    writeFile(secretFile("agent-data-key"), QByteArray(64, 'a'));
    const QByteArray first = runTask(AgentLocalSecrets::dataKey());
    writeFile(secretFile("agent-data-key"), QByteArray(64, 'b'));
    EXPECT_EQ(runTask(AgentLocalSecrets::dataKey()), first);
    QFile::remove(secretFile("agent-data-key"));
    EXPECT_EQ(runTask(AgentLocalSecrets::dataKey()), first) << "the file is not even looked at";
    // Nor does a cached key cause the deleted file to be written again.
    EXPECT_FALSE(QFileInfo::exists(secretFile("agent-data-key")));

    AgentLocalSecrets::resetDataKeyCache();
    writeFile(secretFile("agent-data-key"), QByteArray(64, 'b'));
    EXPECT_EQ(runTask(AgentLocalSecrets::dataKey()), QByteArray(32, char(0xbb)));
}

TEST_F(AgentSecretsTest, UnwritableFolderStillYieldsValuesForTheCall)
{
    // HOME is a regular file, so the secret folder cannot be made (this holds even for root).
    const QString blocker = QDir(m_home.path()).filePath(QStringLiteral("not-a-folder"));
    writeFile(blocker, "x");
    // Hides the fixture's HOME for the rest of this test.
    ScopedEnv home("HOME", blocker.toUtf8());

    const QString first = runTask(AgentLocalSecrets::authToken());
    const QString second = runTask(AgentLocalSecrets::authToken());
    EXPECT_TRUE(isSecretText(first.toLatin1()));
    EXPECT_TRUE(isSecretText(second.toLatin1()));
    EXPECT_NE(first, second) << "nothing was stored, so each call makes its own";
    // The key too is made in memory when it cannot be stored, so callers still get one of full
    // length.
    EXPECT_EQ(runTask(AgentLocalSecrets::dataKey()).size(), 32);
}

TEST_F(AgentSecretsTest, HomeFallsBackToUserProfileThenWorkingFolder)
{
    QTemporaryDir profile;
    QTemporaryDir working;
    // HOME must be out of the way, since it would be preferred to both fallbacks.
    ScopedEnv noHome("HOME");
    {
        ScopedEnv userProfile("USERPROFILE", profile.path().toUtf8());
        EXPECT_EQ(AgentLocalSecrets::secretFolder(), QDir(profile.path()).filePath(QStringLiteral(".store-agent")));
        // Shows that the fallback is used for writing as well and not only reported by
        // secretFolder.
        runTask(AgentLocalSecrets::authToken());
        EXPECT_TRUE(QFileInfo::exists(QDir(profile.path()).filePath(QStringLiteral(".store-agent/agent-token"))));
    }
    ScopedEnv noUserProfile("USERPROFILE");
    ScopedCwd cwd(working.path());
    const QString folder = AgentLocalSecrets::secretFolder();
    EXPECT_EQ(QFileInfo(folder).fileName().toStdString(), ".store-agent");
    // The secret folder need not exist, and a canonical path is empty for something that does not
    // exist, so its parent is compared instead. Canonical form matters because the temporary
    // folder may be reached through a symbolic link.
    EXPECT_EQ(QFileInfo(QFileInfo(folder).absolutePath()).canonicalFilePath().toStdString(),
              QFileInfo(working.path()).canonicalFilePath().toStdString());
}

TEST(AgentSecretsHex, HexToBytes)
{
    struct Case {
        QString text;
        QByteArray bytes;
    };
    // Surrounding blanks are dropped before the length is judged: " f0f" has four characters but
    // only three digits, so it fails as odd. Bad input gives an empty result, the same as empty
    // text. Explicit lengths keep the zero byte in the first expected value.
    const Case cases[] = {
        {QStringLiteral("00ff10Ab"), QByteArray("\x00\xff\x10\xab", 4)},
        {QStringLiteral("  0a\n"), QByteArray("\x0a", 1)},
        {QString(), QByteArray()},
        {QStringLiteral("abc"), QByteArray()},
        {QStringLiteral("0g"), QByteArray()},
        {QStringLiteral("+f"), QByteArray()},
        {QStringLiteral(" f0f"), QByteArray()},
        {QStringLiteral("0a 0b"), QByteArray()},
        {QStringLiteral("\u0660\u0661"), QByteArray()}, // Arabic-Indic digits are not hex
    };
    for (const Case &c : cases)
        EXPECT_EQ(AgentLocalSecrets::_hexToBytes(c.text).toHex(), c.bytes.toHex()) << c.text.toStdString();
}

} // namespace
