// The sign-in screen against the merchant-backend stand-in: what it shows at start, what it
// stores, where it goes after signing in, and what the user reads when signing in fails.

#include "components/ant_button.h"
#include "components/toast.h"
#include "config/app_config.h"
#include "my_app.h"
#include "pages/login_page/login_page.h"
#include "pages/wizard_page.h"
#include "services/preferences_store.h"
#include "services/storage_service.h"
#include "services/window_service.h"
#include "support/fake_engine_host.h"
#include "support/free_port.h"
#include "support/merchant_backend_sim.h"
#include "support/suite_stand_in.h"
#include "support/test_helpers.h"
#include "utils/ant_theme.h"
#include "utils/navigator.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Takes a bare file name. The folder is joined on at compile time, which works only because
// VELTARO_TESTDATA_DIR is a string literal.
QByteArray fixture(const QString &name)
{
    return readAll(QStringLiteral(VELTARO_TESTDATA_DIR "/login/") + name);
}

// Method names in the order the host recorded them, repeats kept and arguments dropped, so a test
// can compare indexes to prove which call came first.
QStringList windowCalls(const FakeEngineHost &host)
{
    QStringList methods;
    for (const auto &call : host.calls())
        methods << call.method;
    return methods;
}

} // namespace

// Each test gets a fresh object of this class, so its folders, engine host and app are its own.
// The simulator, the storage instance, the config and the theme outlive a single test, so SetUp
// and TearDown have to put them back by hand.
class LoginPageTest : public SuiteWithStandIn<LoginPageTest, MerchantBackendSim> {
public:
    static QStringList standInArguments() { return {QStringLiteral("--control")}; }

protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs, so TearDown must cope
        // with a null m_app.
        ASSERT_TRUE(s_sim && s_sim->isRunning());
        // Fault rules carry a count of uses, so a test can leave some behind.
        // DoublePressSendsOneRequest ends with four of five slow answers unused, and these would
        // otherwise slow down later tests.
        sendRequest(s_sim->baseUrl(), "DELETE", QStringLiteral("/__sim/faults"));
        PreferencesStore::setInstanceFileForTests(QDir(m_work.path()).filePath(QStringLiteral("prefs.json")));
        pointAt(s_sim->baseUrlText());
        startStorage();
        m_host.serveChannel(QString::fromLatin1(WindowService::kChannelName));
        // The channel is served before the service is attached, so the first window call already
        // finds something to answer it.
        WindowService::attach(m_host.messenger());
        LoginPage::setApplyLaunchers({}, {});
    }

    void TearDown() override
    {
        // The app goes first, so no page is alive while the services and launchers below are reset
        // under it.
        m_app.reset();
        // The theme is applied to qApp, which all tests in the process share; without this a dark
        // run would carry over into the next test.
        AntTheme::apply(*qApp, ThemeModeType::light);
        // The messenger belongs to m_host, which is destroyed with the fixture, so the service
        // must let go of it before then.
        WindowService::attach(nullptr);
        // The launchers set by the apply-link test capture that test's local variables by
        // reference, and those are already gone here.
        LoginPage::setApplyLaunchers({}, {});
        AppConfig::resetForTests();
        StorageService::resetInstance();
    }

    // Writes the address to config.ini in the work folder, then resets the config so that the new
    // file is read. Call it before startApp: FailuresShowTheirToastAndKeepTheInputs switches the
    // address this way for each case.
    void pointAt(const QString &baseUrl)
    {
        writeFile(QDir(m_work.path()).filePath(QStringLiteral("config.ini")),
                  "zemblyBaseUrl=" + baseUrl.toUtf8() + "\n");
        AppConfig::resetForTests();
    }

    // A fresh start of the storage over the same folder: what the next run of the app reads.
    void startStorage()
    {
        runTask(StorageService::resetInstance(m_documents.path()).initialize());
    }

    // A new root, as at the start of the app; the sign-in screen is its only page.
    LoginPage *startApp()
    {
        // Assigning the new app directly would build it while the old one was still alive. After
        // this line, page pointers from an earlier startApp are dangling.
        m_app.reset();
        MyAppOptions options;
        // A port picked at run time keeps the agent from clashing with another process that holds
        // a fixed one.
        options.agent.port = freePort();
        m_app = std::make_unique<MyApp>(nullptr, options);
        // The screenshot test depends on this size: it samples a pixel in the middle column and
        // expects the toast in the lower half.
        m_app->resize(720, 780);
        m_app->show();
        auto *page = qobject_cast<LoginPage *>(m_app->navigator()->top());
        // The version is filled in after the page is built, so wait for it before handing the page
        // out. This is EXPECT because the ASSERT macros need a function that returns void.
        EXPECT_TRUE(waitUntil([page] { return !page->version().isEmpty(); }));
        return page;
    }

    void addFault(const QString &fixtureName)
    {
        sendRequest(s_sim->baseUrl(), "POST", QStringLiteral("/__sim/faults"), fixture(fixtureName));
    }

    void fillIn(LoginPage *page, const QString &account, const QString &password, bool remember)
    {
        page->accountInput()->setText(account);
        page->passwordInput()->setText(password);
        page->rememberBox()->setChecked(remember);
    }

    // Clicks through the button as a user would, so the button's own state counts.
    // DoublePressSendsOneRequest also calls submit() directly to go round the button.
    void press(LoginPage *page) { QTest::mouseClick(page->submitButton(), Qt::LeftButton); }

    // Presses the main button and waits until the materials form is on top.
    WizardPage *signInToWizard(LoginPage *page)
    {
        // The press is part of this helper, so a caller that has already pressed makes one more
        // attempt.
        press(page);
        // Set again at each poll, and null as long as another page is on top. After a timeout the
        // null is returned, which is why callers assert on the result.
        WizardPage *wizard = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            wizard = qobject_cast<WizardPage *>(m_app->navigator()->top());
            return wizard != nullptr;
        }));
        return wizard;
    }

    // Order matters here. The folders come before the two scoped helpers that take their paths,
    // and since members are destroyed in reverse, the helpers go before the folders are deleted.
    // For the same reason m_app goes before m_host.
    QTemporaryDir m_work;
    QTemporaryDir m_documents;
    QTemporaryDir m_home;
    ScopedEnv m_homeEnv{"HOME", m_home.path().toUtf8()};
    ScopedCwd m_cwd{m_work.path()};
    FakeEngineHost m_host;
    std::unique_ptr<MyApp> m_app;
};

TEST_F(LoginPageTest, FirstStartShowsEmptyInputsTickedBoxVersionAndAsksForTheSignInLayout)
{
    LoginPage *page = startApp();
    EXPECT_TRUE(page->accountInput()->text().isEmpty());
    EXPECT_TRUE(page->passwordInput()->text().isEmpty());
    EXPECT_TRUE(page->rememberBox()->isChecked());
    EXPECT_EQ(page->passwordInput()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(page->versionLabel()->text(), QStringLiteral("版本 v1.1.16"));
    EXPECT_TRUE(page->versionLabel()->isVisible());
    EXPECT_FALSE(page->accountError()->isVisible());
    EXPECT_FALSE(page->passwordError()->isVisible());
    // Polled, because the window call is not certain to have reached the host when startApp
    // returns.
    EXPECT_TRUE(waitUntil([&] { return windowCalls(m_host).contains(QStringLiteral("setLoginWindow")); }));
    EXPECT_EQ(m_app->navigator()->depth(), 1);
}

TEST_F(LoginPageTest, EyeButtonTogglesMasking)
{
    LoginPage *page = startApp();
    page->passwordToggle()->trigger();
    EXPECT_FALSE(page->isPasswordHidden());
    EXPECT_EQ(page->passwordInput()->echoMode(), QLineEdit::Normal);
    // The text names what the next press will do, so it reads "hide" while the password is shown.
    EXPECT_EQ(page->passwordToggle()->text(), QStringLiteral("隐藏密码"));
    page->passwordToggle()->trigger();
    EXPECT_EQ(page->passwordInput()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(page->passwordToggle()->text(), QStringLiteral("显示密码"));
}

TEST_F(LoginPageTest, FieldErrorsAppearOnlyAfterAnAttemptAndBlankInputsSendNothing)
{
    // Blanks alone count as empty in both fields: three spaces as the account give an account
    // error although the password is filled in.
    struct Case {
        const char *account;
        const char *password;
        bool accountError;
        bool passwordError;
    } cases[] = {
        {"", "", true, true},
        {"   ", "secret", true, false},
        {"demo", "   ", false, true},
    };
    LoginPage *page = startApp();
    // The rule serves as a counter: it starts with five uses, and a login request that got through
    // would take one.
    addFault(QStringLiteral("slow_login.json"));
    // Typing and clearing again validates nothing before the first attempt.
    QTest::keyClicks(page->accountInput(), QStringLiteral("ab"));
    page->accountInput()->clear();
    QTest::keyClicks(page->passwordInput(), QStringLiteral("  "));
    EXPECT_FALSE(page->accountError()->isVisible());
    EXPECT_FALSE(page->passwordError()->isVisible());
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("account '") + c.account + "' password '" + c.password + "'");
        fillIn(page, QString::fromUtf8(c.account), QString::fromUtf8(c.password), true);
        press(page);
        // Checked straight after the press with no waiting, so the refusal has to happen within
        // the click itself.
        EXPECT_FALSE(page->isSigningIn());
        EXPECT_EQ(page->accountError()->isVisible(), c.accountError);
        EXPECT_EQ(page->passwordError()->isVisible(), c.passwordError);
        if (c.accountError)
            EXPECT_EQ(page->accountError()->text(), QStringLiteral("请输入账号"));
        if (c.passwordError)
            EXPECT_EQ(page->passwordError()->text(), QStringLiteral("请输入密码"));
        EXPECT_EQ(page->accountInput()->property("antError").toBool(), c.accountError);
    }
    // None of the attempts reached the backend: the slow rule still has all its five uses.
    const auto rules = QJsonDocument::fromJson(sendRequest(s_sim->baseUrl(), "GET", QStringLiteral("/__sim/faults")));
    // Compact output puts no space after the colon, which the searched text relies on. SetUp
    // cleared the older rules, so the count found is that of the slow rule.
    EXPECT_NE(QString::fromUtf8(rules.toJson(QJsonDocument::Compact)).indexOf(QStringLiteral("\"times\":5")), -1)
        << rules.toJson().toStdString();
}

TEST_F(LoginPageTest, RememberedSignInOpensTheMaterialsFormAndIsShownAtTheNextStart)
{
    LoginPage *page = startApp();
    // Surrounding blanks: the account is trimmed, the password is taken as typed.
    fillIn(page, QStringLiteral("  ") + s_sim->username() + QStringLiteral(" "), s_sim->password(), true);
    WizardPage *wizard = signInToWizard(page);
    ASSERT_NE(wizard, nullptr);
    EXPECT_FALSE(wizard->body() == nullptr);

    // Main layout, then maximised, in that order.
    const QStringList calls = windowCalls(m_host);
    const auto main = calls.indexOf(QStringLiteral("setMainWindow"));
    // Fatal, because -1 as the start index below would make indexOf begin at the last entry and
    // blur the comparison.
    ASSERT_NE(main, -1) << calls.join(',').toStdString();
    // The search starts at the main layout call, so an earlier maximize is not accepted. With
    // setMainWindow at 1 and maximize at 2 this passes; with no maximize after it the result is
    // -1, which fails.
    EXPECT_GT(calls.indexOf(QStringLiteral("maximize"), main), main);

    // The sign-in screen waits underneath, still busy, until the form has gone.
    EXPECT_TRUE(page->isSigningIn());
    EXPECT_FALSE(page->submitButton()->isInteractive());
    EXPECT_FALSE(page->applyLink()->isEnabled());
    // Replacing the top page removes the form, which is what the waiting sign-in needs to finish.
    // The sign-in page below stays in place, so its pointer is still good.
    m_app->navigator()->replace(new QLabel(QStringLiteral("dashboard")));
    EXPECT_TRUE(waitUntil([page] { return !page->isSigningIn(); }));
    EXPECT_TRUE(page->applyLink()->isEnabled());

    // Read everything through this reference before startStorage below, which resets the instance
    // it refers to.
    const StorageService &stored = StorageService::instance();
    EXPECT_EQ(stored.getSavedUsername(), s_sim->username());
    EXPECT_EQ(stored.getSavedPassword(), s_sim->password());
    EXPECT_TRUE(stored.getMerchantToken().has_value());
    EXPECT_FALSE(stored.getSelectedDeviceCode().value_or(QString()).isEmpty());

    // Storage is restarted before the app, because the new page takes its first values from it.
    startStorage();
    LoginPage *next = startApp();
    EXPECT_EQ(next->accountInput()->text(), s_sim->username());
    EXPECT_EQ(next->passwordInput()->text(), s_sim->password());
    EXPECT_TRUE(next->rememberBox()->isChecked());
    // No automatic sign-in at start, whatever is stored.
    EXPECT_EQ(m_app->navigator()->depth(), 1);
    EXPECT_FALSE(next->isSigningIn());
}

TEST_F(LoginPageTest, SignInWithoutRememberLeavesTheNextStartEmptyAndUnticked)
{
    // A previous remembered session, which this sign-in must drop.
    runTask(StorageService::instance().saveLoginSession(QStringLiteral("old-device"), QStringLiteral("old-token"),
                                                        QStringLiteral("old-pass"), true, QStringLiteral("old-user")));
    LoginPage *page = startApp();
    // Proves the old session really was stored and shown, so that the empty inputs at the end mean
    // it was dropped.
    EXPECT_EQ(page->accountInput()->text(), QStringLiteral("old-user"));
    fillIn(page, s_sim->username(), s_sim->password(), false);
    ASSERT_NE(signInToWizard(page), nullptr);

    startStorage();
    LoginPage *next = startApp();
    EXPECT_TRUE(next->accountInput()->text().isEmpty());
    EXPECT_TRUE(next->passwordInput()->text().isEmpty());
    EXPECT_FALSE(next->rememberBox()->isChecked());
}

TEST_F(LoginPageTest, EmptyDeviceListStillOpensTheFormAndClearsTheStoredDevice)
{
    runTask(StorageService::instance().saveLoginSession(QStringLiteral("old-device"), QStringLiteral("old-token"),
                                                        QString(), false, QStringLiteral("old-user")));
    addFault(QStringLiteral("empty_device_list.json"));
    LoginPage *page = startApp();
    fillIn(page, s_sim->username(), s_sim->password(), true);
    ASSERT_NE(signInToWizard(page), nullptr);
    // A missing code and an empty one both count as cleared; what must not survive is
    // "old-device".
    EXPECT_TRUE(StorageService::instance().getSelectedDeviceCode().value_or(QString()).isEmpty());
    // The token comes from the fixture's answer, which shows that the rule was used and that it
    // replaced "old-token".
    EXPECT_EQ(StorageService::instance().getMerchantToken(), QStringLiteral("tok-empty-list"));
    EXPECT_EQ(Toast::current(page), nullptr);
}

TEST_F(LoginPageTest, FailuresShowTheirToastAndKeepTheInputs)
{
    // A null fault adds no rule, and a null password means the simulator's correct one, so each
    // row changes just the thing it is about.
    struct Case {
        const char *name;
        const char *fault; // fixture, or none
        bool refusedPort;
        const char *password;
        QString toast;
    } cases[] = {
        {"wrong password", nullptr, false, "wrong-password", QStringLiteral("账号或密码错误")},
        {"code without message", "refused_without_message.json", false, nullptr,
         QStringLiteral("登录失败，请检查账号或密码。")},
        {"device list not a list", "device_list_not_a_list.json", false, nullptr,
         QStringLiteral("设备列表返回格式不正确。")},
        {"backend message with markup", "markup_message.json", false, nullptr,
         QStringLiteral("<b>账号已停用</b><img src=\"http://127.0.0.1:1/x.png\">")},
        {"HTML error page", "gateway_html.json", false, nullptr,
         QStringLiteral("登录请求失败，请检查网络或稍后重试。")},
        {"backend unreachable", nullptr, true, nullptr, QStringLiteral("登录请求失败，请检查网络或稍后重试。")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Done before startApp so that the new page uses this address. Nothing listens on a port
        // just reported free, so the connection is refused.
        pointAt(c.refusedPort ? QStringLiteral("http://127.0.0.1:%1").arg(freePort()) : s_sim->baseUrlText());
        if (c.fault)
            addFault(QString::fromLatin1(c.fault));
        LoginPage *page = startApp();
        const QString password = c.password ? QString::fromUtf8(c.password) : s_sim->password();
        fillIn(page, s_sim->username(), password, true);
        press(page);
        // The page is busy at once, so the toast that follows comes from the request and not from
        // the field checks.
        EXPECT_TRUE(page->isSigningIn());
        ASSERT_TRUE(waitUntil([page] { return !page->isSigningIn(); }, 20000));
        Toast *toast = Toast::current(page);
        ASSERT_NE(toast, nullptr);
        EXPECT_EQ(toast->message(), c.toast);
        EXPECT_EQ(toast->accessibleName(), c.toast);
        EXPECT_EQ(toast->durationMs(), 4000);
        // Shown as the very characters the backend sent, not rendered.
        EXPECT_EQ(toast->findChild<QLabel *>()->textFormat(), Qt::PlainText);
        EXPECT_EQ(page->accountInput()->text(), s_sim->username());
        EXPECT_EQ(page->passwordInput()->text(), password);
        EXPECT_TRUE(page->submitButton()->isInteractive());
        EXPECT_EQ(m_app->navigator()->depth(), 1);
        // Storage is shared by all the cases in this loop, so a token saved by one failure would
        // also show up in the later ones.
        EXPECT_FALSE(StorageService::instance().getMerchantToken().has_value());
        // Removes what is left of this case's rule, so the next case meets only its own fault.
        sendRequest(s_sim->baseUrl(), "DELETE", QStringLiteral("/__sim/faults"));
    }
}

TEST_F(LoginPageTest, DoublePressSendsOneRequest)
{
    // Every answer is held back a moment, and the rule counts the requests it sees.
    addFault(QStringLiteral("slow_login.json"));
    LoginPage *page = startApp();
    fillIn(page, s_sim->username(), s_sim->password(), true);
    press(page);
    press(page);
    // The first press makes the page busy; the second press, this direct call and the press inside
    // signInToWizard must all be ignored. Four attempts take one use of the rule, so five becomes
    // four.
    page->submit();
    EXPECT_FALSE(page->applyLink()->isEnabled());
    ASSERT_NE(signInToWizard(page), nullptr);
    const auto rules = QJsonDocument::fromJson(sendRequest(s_sim->baseUrl(), "GET", QStringLiteral("/__sim/faults")));
    const QString text = QString::fromUtf8(rules.toJson(QJsonDocument::Compact));
    EXPECT_NE(text.indexOf(QStringLiteral("\"times\":4")), -1) << text.toStdString();
    // The sign-in page and one form; a second accepted sign-in would have put another form on top.
    EXPECT_EQ(m_app->navigator()->depth(), 2);
}

TEST_F(LoginPageTest, ApplyLinkFallsBackToTheSystemOpenerThenToAToast)
{
    // The fallback counts as started only with a positive pid: 4242 shows no toast, while 0 and an
    // exception both do.
    struct Case {
        const char *name;
        bool browserOpens;
        qint64 pid; // -1: starting throws
        bool toast;
        bool fallbackTried;
    } cases[] = {
        {"browser opens it", true, 0, false, false},
        {"fallback starts", false, 4242, false, true},
        {"fallback does not start", false, 0, true, true},
        {"fallback fails to launch", false, -1, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<QUrl> opened;
        QStringList started;
        // Both lambdas hold references to this round's lists, so they are replaced at each turn
        // before the new app starts.
        LoginPage::setApplyLaunchers(
            [&](const QUrl &url) {
                opened << url;
                return c.browserOpens;
            },
            [&](const QString &program, const QStringList &arguments) -> qint64 {
                started << program << arguments;
                if (c.pid < 0)
                    throw std::runtime_error("cannot start");
                return c.pid;
            });
        LoginPage *page = startApp();
        QTest::mouseClick(page->applyLink(), Qt::LeftButton);
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened.first().path(), QStringLiteral("/apply"));
        EXPECT_EQ(!started.isEmpty(), c.fallbackTried);
        if (c.fallbackTried)
            EXPECT_EQ(started.mid(1), QStringList{opened.first().toString()});
        // The first entry is the program and is left unchecked; what follows must be exactly one
        // argument, the same address the browser was offered.
        Toast *toast = Toast::current(page);
        EXPECT_EQ(toast != nullptr, c.toast);
        if (toast)
            EXPECT_EQ(toast->message(), QStringLiteral("无法打开申请页面，请检查浏览器或网络设置。"));
    }
}

TEST_F(LoginPageTest, EveryControlHasAnAccessibleName)
{
    LoginPage *page = startApp();
    for (QWidget *w : page->findChildren<QWidget *>()) {
        // Covers only what a keyboard user can reach at this moment; the hidden field errors, for
        // example, are passed over.
        if (!w->isVisible() || w->focusPolicy() == Qt::NoFocus)
            continue;
        if (!qobject_cast<QAbstractButton *>(w) && !qobject_cast<QLineEdit *>(w))
            continue;
        QString name = w->accessibleName();
        // A button without its own accessible name is read out by its text, so the text is
        // accepted in its place. Line edits have no such fallback here.
        if (auto *button = qobject_cast<QAbstractButton *>(w); button && name.isEmpty())
            name = button->text();
        EXPECT_FALSE(name.trimmed().isEmpty()) << w->metaObject()->className() << " "
                                               << w->objectName().toStdString();
    }
    EXPECT_EQ(page->accountInput()->accessibleName(), QStringLiteral("请输入手机号/账号"));
    EXPECT_EQ(page->passwordInput()->accessibleName(), QStringLiteral("请输入登录密码"));
}

TEST_F(LoginPageTest, ScreenshotsInLightAndDarkTheme)
{
    const QString folder = QStringLiteral(VELTARO_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    for (ThemeModeType mode : {ThemeModeType::light, ThemeModeType::dark}) {
        LoginPage *page = startApp();
        // The stored mode must have finished loading first, or it could arrive late and overwrite
        // the mode set next.
        runTask(m_app->themeProvider()->loaded());
        runTask(m_app->themeProvider()->setThemeMode(mode));
        // Gives the theme change time to reach the widgets before the picture is taken.
        QTest::qWait(300);
        fillIn(page, QString(), QString(), true);
        press(page); // shows the field errors
        const QString name = mode == ThemeModeType::dark ? QStringLiteral("login_page_dark.png")
                                                         : QStringLiteral("login_page_light.png");
        const QImage image = m_app->grab().toImage();
        ASSERT_TRUE(image.save(QDir(folder).filePath(name)));
        // The card really is drawn in the theme's surface colour somewhere in the middle column.
        const QColor card = image.pixelColor(image.width() / 2, 140);
        // Lightness runs from 0 to 255. One comparison covers both themes: dark must fall below
        // 128 and light must not.
        EXPECT_EQ(mode == ThemeModeType::dark, card.lightness() < 128) << card.name().toStdString();

        // A failure's toast sits at the bottom, clear of the card, and reads in both themes.
        Toast *toast = Toast::show(page, QStringLiteral("登录请求失败，请检查网络或稍后重试。"));
        // Lets the pending layout and paint events run, so that the toast has its final place
        // before it is grabbed and measured.
        QCoreApplication::processEvents();
        const QImage withToast = m_app->grab().toImage();
        ASSERT_TRUE(withToast.save(QDir(folder).filePath(QStringLiteral("toast_") + name)));
        EXPECT_GT(toast->geometry().top(), m_app->height() / 2);
        // Centres are whole pixels, so one pixel of slack is needed: a 200 pixel toast at x 260 in
        // a 720 pixel window has its centre at 359, not 360.
        EXPECT_NEAR(toast->geometry().center().x(), m_app->width() / 2, 1);
    }
    // The loop ends in dark mode, so the provider is set back to light while the app still exists.
    runTask(m_app->themeProvider()->setThemeMode(ThemeModeType::light));
}
