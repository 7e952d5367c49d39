/*
 * Checks how AppConfig looks up key=value lines in a config.ini in the working directory, and
 * which built-in defaults it returns when the lookup yields nothing. Each test gets its own
 * temporary folder as working directory, so writeIni decides what the next lookup sees. The base
 * URL getter remembers its first answer across calls, so the fixture resets AppConfig before and
 * after each test.
 */
#include "config/app_config.h"
#include "support/test_helpers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class AppConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT returns from SetUp at once, and gtest then skips the test body.
        ASSERT_TRUE(dir.isValid());
        AppConfig::resetForTests();
    }
    void TearDown() override { AppConfig::resetForTests(); }
    void writeIni(const QByteArray &text) { writeFile(dir.filePath("config.ini"), text); }

    QTemporaryDir dir;
    // Must stay below dir: members are built in order, so dir.path() is ready here, and destroyed
    // in reverse, so this goes before the folder is deleted.
    ScopedCwd cwd{dir.path()};
};

} // namespace

TEST_F(AppConfigTest, LineRules)
{
    struct Case {
        const char *name;
        QByteArray ini;
        std::optional<QString> expected;
    } cases[] = {
        {"plain", "zemblyBaseUrl=https://a.example\n", "https://a.example"},
        {"blanks around", "  zemblyBaseUrl =  https://a.example  \r\n", "https://a.example"},
        {"byte-order mark", "\xEF\xBB\xBFzemblyBaseUrl=https://bom.example\n", "https://bom.example"},
        {"comment with key", "#zemblyBaseUrl=https://no\n;zemblyBaseUrl=https://no\n", std::nullopt},
        {"indented comment", "   # zemblyBaseUrl=https://no\n", std::nullopt},
        {"section headers skipped", "[servers]\nzemblyBaseUrl=https://sec.example\n", "https://sec.example"},
        {"empty then later value", "zemblyBaseUrl=\nzemblyBaseUrl=https://later.example\n", "https://later.example"},
        {"first non-empty wins", "zemblyBaseUrl=https://one\nzemblyBaseUrl=https://two\n", "https://one"},
        {"later = belong to the value", "zemblyBaseUrl=https://x?a=1&b=2\n", "https://x?a=1&b=2"},
        {"quotes kept", "zemblyBaseUrl=\"https://q\"\n", "\"https://q\""},
        {"case-sensitive key", "ZemblyBaseUrl=https://no\n", std::nullopt},
        {"no equals sign", "zemblyBaseUrl https://no\n", std::nullopt},
        {"invalid UTF-8", "zemblyBaseUrl=https://\xff\xfe\n", std::nullopt},
    };
    // No reset is needed between cases because _readIniValue reads the file again on each call;
    // zemblyBaseUrl() would keep repeating the first case's answer.
    for (const auto &c : cases) {
        writeIni(c.ini);
        EXPECT_EQ(AppConfig::_readIniValue("zemblyBaseUrl"), c.expected) << c.name;
    }
}

TEST_F(AppConfigTest, MissingFileGivesNothing)
{
    EXPECT_EQ(AppConfig::_readIniValue("zemblyBaseUrl"), std::nullopt);
    EXPECT_EQ(AppConfig::zemblyBaseUrl(), QString(VELTARO_DEFAULT_ZEMBLY_BASE_URL));
    EXPECT_EQ(AppConfig::lianlianSigninPageUrl(), QString(VELTARO_DEFAULT_LIANLIAN_SIGNIN_PAGE_URL));
}

TEST_F(AppConfigTest, BaseUrlLosesOneTrailingSlashAndIsReadOnce)
{
    writeIni("zemblyBaseUrl=https://b.example//\nlianlianSigninPageUrl=https://l.example/\n");
    EXPECT_EQ(AppConfig::zemblyBaseUrl(), "https://b.example/");
    // Only the merchant backend address loses its slash.
    EXPECT_EQ(AppConfig::lianlianSigninPageUrl(), "https://l.example/");

    // Edits while running take effect at the next start.
    writeIni("zemblyBaseUrl=https://changed.example\n");
    EXPECT_EQ(AppConfig::zemblyBaseUrl(), "https://b.example/");
}

TEST_F(AppConfigTest, UnreadableFileFallsBackToDefaults)
{
    // A folder where the file should be cannot be read as a file.
    QDir(dir.path()).mkdir("config.ini");
    EXPECT_EQ(AppConfig::_readIniValue("zemblyBaseUrl"), std::nullopt);
    EXPECT_EQ(AppConfig::lianlianPasswordPageUrl(), QString(VELTARO_DEFAULT_LIANLIAN_PASSWORD_PAGE_URL));
}
