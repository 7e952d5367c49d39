/*
 * Tests how the theme, locale and app-name providers read their values through a shared
 * PreferencesStore, and how setters write them back to one JSON file. Each provider is built on a
 * store and its loaded() task is run before its value is checked. Missing, unusable or damaged
 * data must give the defaults. The last test covers the text catalogues, whose active language is
 * process-wide state.
 */
#include "l10n/l10n.h"
#include "providers/app_config_provider.h"
#include "providers/locale_provider.h"
#include "providers/theme_provider.h"
#include "services/preferences_store.h"
#include "support/test_helpers.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// GoogleTest builds a new fixture for each test, so each gets its own empty folder, removed
// afterwards. The folders below it are not created here.
class SettingsTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath("Quorvex/Veltaro/preferences.json"); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(SettingsTest, DefaultsWithoutAFile)
{
    PreferencesStore store(path());
    AppConfigProvider app(store);
    ThemeProvider theme(store);
    LocaleProvider locale(store);
    runTask(app.loaded());
    runTask(theme.loaded());
    runTask(locale.loaded());
    EXPECT_EQ(app.appName(), "Veltaro");
    EXPECT_EQ(theme.themeMode(), ThemeModeType::system);
    EXPECT_EQ(locale.currentLanguageCode(), "zh");
}

TEST_F(SettingsTest, SettersStoreThenNotifyAndTheNextStartReadsThem)
{
    {
        // This scope destroys the first store and providers before new ones are made, so the
        // values checked after it must come from the file and not from memory.
        PreferencesStore store(path());
        ThemeProvider theme(store);
        LocaleProvider locale(store);
        runTask(theme.loaded());
        QSignalSpy themeSpy(&theme, &ThemeProvider::changed);
        bool storedWhenNotified = false;
        // Reads the file from inside the signal, which proves the value was stored before
        // listeners were told. Checking only after the setter returned would not show the order.
        QObject::connect(&theme, &ThemeProvider::changed, [&] {
            storedWhenNotified = readAll(path()).contains("\"theme_mode\": 1");
        });
        runTask(theme.setThemeMode(ThemeModeType::dark));
        EXPECT_EQ(themeSpy.count(), 1);
        EXPECT_TRUE(storedWhenNotified);
        runTask(locale.setLocale("en"));
    }
    PreferencesStore store(path());
    ThemeProvider theme(store);
    LocaleProvider locale(store);
    runTask(theme.loaded());
    runTask(locale.loaded());
    EXPECT_EQ(theme.themeMode(), ThemeModeType::dark);
    EXPECT_EQ(locale.currentLanguageCode(), "en");
    // Both keys live side by side in one document.
    const auto doc = json_read::parse(readAll(path()));
    // Guards the dereferences below, which are undefined on an empty optional.
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["theme_mode"], 1);
    EXPECT_EQ((*doc)["app_locale"], "en");
}

// A value is used only if it has the right type and range: 0 gives light, while 3, -1 and the
// string "1" give system. Keys are judged separately, so a file without app_name still gets the
// default name.
TEST_F(SettingsTest, StoredValuesOfTheWrongKindKeepTheDefaults)
{
    struct Case {
        QByteArray file;
        ThemeModeType theme;
        QString appName;
    } cases[] = {
        {R"({"theme_mode": 0, "app_name": "Shop Desk"})", ThemeModeType::light, "Shop Desk"},
        {R"({"theme_mode": 3})", ThemeModeType::system, "Veltaro"},
        {R"({"theme_mode": -1})", ThemeModeType::system, "Veltaro"},
        {R"({"theme_mode": "1", "app_name": 7})", ThemeModeType::system, "Veltaro"},
        {R"({"theme_mode": 1)", ThemeModeType::system, "Veltaro"},    // half-written
        {"[1, 2]", ThemeModeType::system, "Veltaro"},                  // not an object
        {"\x00\x01garbage", ThemeModeType::system, "Veltaro"},
    };
    for (const auto &c : cases) {
        // The file must be in place before the store is built; a new store and new providers for
        // each case keep earlier values from carrying over.
        writeFile(path(), c.file);
        PreferencesStore store(path());
        ThemeProvider theme(store);
        AppConfigProvider app(store);
        runTask(theme.loaded());
        runTask(app.loaded());
        EXPECT_EQ(theme.themeMode(), c.theme) << c.file.constData();
        EXPECT_EQ(app.appName(), c.appName) << c.file.constData();
    }
}

// The text stops after a colon, so nothing in it can be kept; the write must still succeed and
// leave an object holding the new key.
TEST_F(SettingsTest, WritingOverADamagedFileLeavesAValidDocument)
{
    writeFile(path(), "{\"theme_mode\": ");
    PreferencesStore store(path());
    runTask(store.set("app_locale", "en"));
    const auto doc = json_read::parse(readAll(path()));
    ASSERT_TRUE(doc && doc->is_object());
    EXPECT_EQ((*doc)["app_locale"], "en");
}

TEST(Localizations, CatalogueByLanguage)
{
    EXPECT_EQ(AppLocalizations::forLanguage("zh").next(), "下一步");
    EXPECT_EQ(AppLocalizations::forLanguage("zh").darkMode(), "暗黑模式");
    EXPECT_EQ(AppLocalizations::forLanguage("en").systemDefault(), "System Default");
    EXPECT_EQ(AppLocalizations::forLanguage("en").lightMode(), "Light Mode");
    // Unsupported codes show the first supported language.
    EXPECT_EQ(AppLocalizations::forLanguage("fr").language(), "语言");
    EXPECT_EQ(L10n::all(), QStringList({"zh", "en"}));

    // Starts from no active catalogue. The two lookups then differ: AppLocalizations::of returns
    // null, while L10n::of throws.
    AppLocalizations::setActive(nullptr);
    EXPECT_EQ(AppLocalizations::of(nullptr), nullptr);
    EXPECT_THROW(L10n::of(nullptr), std::logic_error);
    AppLocalizations::setActive(&AppLocalizations::forLanguage("en"));
    EXPECT_FALSE(L10n::of(nullptr).isChinese());
    // Clears the shared pointer so that later tests in this process do not inherit English.
    AppLocalizations::setActive(nullptr);
}
