// The root: stored preferences reach theme, language and title; the sign-in screen is always the
// base; the first drawn frame is logged.

#include "components/ant_card.h"
#include "l10n/app_localizations.h"
#include "my_app.h"
#include "pages/login_page/login_page.h"
#include "providers/app_config_provider.h"
#include "providers/locale_provider.h"
#include "services/preferences_store.h"
#include "services/storage_service.h"
#include "support/fake_engine_host.h"
#include "host_window.h"
#include "support/test_helpers.h"
#include "utils/ant_theme.h"
#include "utils/navigator.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

class MyAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_prefs = QDir(m_dir.path()).filePath(QStringLiteral("prefs.json"));
        PreferencesStore::setInstanceFileForTests(m_prefs);
        runTask(StorageService::resetInstance(m_dir.path()).initialize());
    }
    void TearDown() override
    {
        m_app.reset();
        AntTheme::setSystemBrightnessSource({});
        AntTheme::apply(*qApp, ThemeModeType::light);
        AppLocalizations::setActive(&AppLocalizations::forLanguage(QStringLiteral("zh")));
        StorageService::resetInstance();
    }

    MyApp &start(const QByteArray &preferences)
    {
        if (!preferences.isEmpty())
            writeFile(m_prefs, preferences);
        MyAppOptions options;
        options.agent.port = 1; // never reached here
        m_app = std::make_unique<MyApp>(&m_host, options);
        runTask(m_app->localeProvider()->loaded());
        runTask(m_app->themeProvider()->loaded());
        runTask(m_app->appConfigProvider()->loaded());
        QCoreApplication::processEvents();
        return *m_app;
    }

    QTemporaryDir m_home;
    ScopedEnv m_homeEnv{"HOME", m_home.path().toUtf8()};
    QTemporaryDir m_dir;
    QString m_prefs;
    FakeEngineHost m_host;
    std::unique_ptr<MyApp> m_app;
};

TEST_F(MyAppTest, StoredPreferencesSetThemeLanguageAndTitle)
{
    struct Case {
        const char *name;
        QByteArray prefs;
        AntBrightness system;
        AntBrightness brightness;
        const char *language;
        const char *title;
    } cases[] = {
        {"nothing stored follows the system", "", AntBrightness::dark, AntBrightness::dark, "zh", "Veltaro"},
        {"dark stored", R"({"theme_mode":1,"app_locale":"en"})", AntBrightness::light, AntBrightness::dark, "en",
         "Veltaro"},
        {"light stored over a dark system", R"({"theme_mode":0,"app_name":"Acme Seller"})", AntBrightness::dark,
         AntBrightness::light, "zh", "Acme Seller"},
        {"unknown language and mode fall back", R"({"theme_mode":7,"app_locale":"fr"})", AntBrightness::light,
         AntBrightness::light, "zh", "Veltaro"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AntBrightness system = c.system;
        AntTheme::setSystemBrightnessSource([system] { return system; });
        QFile::remove(m_prefs);
        MyApp &app = start(c.prefs);
        EXPECT_EQ(AntTheme::brightness(), c.brightness);
        const AppLocalizations *active = AppLocalizations::of(&app);
        ASSERT_NE(active, nullptr);
        EXPECT_EQ(active->localeName(), QString::fromLatin1(c.language));
        EXPECT_EQ(app.windowTitle(), QString::fromUtf8(c.title));
    }
}

// The host puts the root into its window after the stored name has been read: the window the
// user sees must still carry that name.
TEST_F(MyAppTest, TheHostWindowTakesTheStoredNameWhenTheRootArrives)
{
    start(R"({"app_name":"Acme Seller"})");
    HostWindow window;
    window.setContent(m_app.release());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Acme Seller"));
}

// As tavrel starts: the window is on screen, the root is made inside it and asks for its first
// frame, then goes in. On a small work area the sign-in window is narrower than the card, whose
// page then scrolls: every frame, the first among them, must draw that layout. The first used to
// show the page squeezed to the window's width, without scroll bars, and the next one, right
// after, the scrolled page: a visible jump.
TEST_F(MyAppTest, ANarrowWindowDrawsTheScrolledSignInPageFromTheFirstFrame)
{
    HostWindow window;
    window.resize(480, 540);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.resize(300, 600);
    MyAppOptions options;
    options.agent.port = 1; // never reached here
    auto *app = new MyApp(&m_host, options, &window);
    window.addNextFrameCallback([] {}); // what the real host does for the root's first-frame notice
    auto *page = qobject_cast<LoginPage *>(app->navigator()->top());
    ASSERT_TRUE(page);
    auto *card = page->findChild<AntCard *>();
    auto *scroll = page->findChild<QScrollArea *>();
    ASSERT_TRUE(card && scroll);
    struct PaintedLayouts : QObject {
        QScrollArea *scroll = nullptr;
        QList<std::pair<int, bool>> seen; // the page's width, the horizontal bar shown
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                seen.append({scroll->widget()->width(), scroll->horizontalScrollBar()->isVisible()});
            return false;
        }
    } painted;
    painted.scroll = scroll;
    card->installEventFilter(&painted);
    window.setContent(app);
    QTest::qWait(200);
    card->removeEventFilter(&painted);

    EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible());
    EXPECT_GE(scroll->widget()->width(), card->width());
    ASSERT_FALSE(painted.seen.isEmpty());
    for (const auto &[width, bar] : painted.seen) {
        EXPECT_EQ(width, scroll->widget()->width());
        EXPECT_TRUE(bar);
    }
}

TEST_F(MyAppTest, ThemeChangeWhileShownFadesAndIsStoredForTheNextStart)
{
    MyApp &app = start(R"({"theme_mode":0})");
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    runTask(app.themeProvider()->setThemeMode(ThemeModeType::dark));
    EXPECT_EQ(app.appliedThemeMode(), ThemeModeType::dark);
    EXPECT_TRUE(app.lastThemeChangeAnimated());
    EXPECT_EQ(AntTheme::brightness(), AntBrightness::dark);

    MyApp &next = start({});
    EXPECT_EQ(next.themeProvider()->themeMode(), ThemeModeType::dark);
    EXPECT_EQ(AntTheme::brightness(), AntBrightness::dark);
}

TEST_F(MyAppTest, SignInScreenIsTheBaseEvenWithAStoredSession)
{
    runTask(StorageService::instance().saveLoginSession(QStringLiteral("dev-1"), QStringLiteral("tok"),
                                                        QStringLiteral("pw"), true, QStringLiteral("demo")));
    MyApp &app = start({});
    ASSERT_EQ(app.navigator()->depth(), 1);
    auto *login = qobject_cast<LoginPage *>(app.navigator()->top());
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->accountInput()->text(), QStringLiteral("demo"));
}

TEST_F(MyAppTest, FirstFrameIsLogged)
{
    start({});
    const QString log = scratchStartupLog();
    const qint64 before = QFileInfo(log).size();
    m_host.runNextFrameCallbacks();
    ASSERT_TRUE(waitUntil([&] {
        return readAll(log).mid(before).contains("[Startup] first frame rendered");
    })) << readAll(log).toStdString();
}
