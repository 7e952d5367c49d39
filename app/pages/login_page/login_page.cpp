/*
 * Builds the sign-in form and carries a sign-in from the button to the workspace. submit()
 * validates the fields, marks the page busy and starts signIn(), a coroutine that logs in, stores
 * the session, enlarges the window and pushes the wizard on top. The busy flag holds back a second
 * submit and the apply link until signIn() clears it. As the page may be destroyed while the
 * coroutine waits, it is reached there through a guarded pointer.
 */
#include "pages/login_page/login_page.h"

#include "utils/ant_widgets.h"

#include "components/ant_button.h"
#include "components/ant_card.h"
#include "components/ant_check_box.h"
#include "components/onboarding/flow_page_shell.h"
#include "components/toast.h"
#include "my_app.h"
#include "pages/login_page/login_icons.h"
#include "pages/wizard_page.h"
#include "services/device_login_service.h"
#include "services/storage_service.h"
#include "services/window_service.h"
#include "utils/ant_metrics.h"
#include "utils/ant_theme.h"
#include "utils/error_hooks.h"
#include "utils/navigator.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#ifndef VELTARO_APPLY_PAGE_URL
// A build can define its own address beforehand; it must be a string literal, since applyPageUrl()
// wraps it in QStringLiteral.
#define VELTARO_APPLY_PAGE_URL "https://www.quorvex.com/apply"
#endif

namespace {

const QString kTitle = QStringLiteral("商家工作台");
const QString kBadge = QStringLiteral("登录");
const QString kHeading = QStringLiteral("欢迎登录");
const QString kSubtitle = QStringLiteral("继续使用当前账号进入工作台。");
const QString kAccountHint = QStringLiteral("请输入手机号/账号");
const QString kPasswordHint = QStringLiteral("请输入登录密码");
const QString kAccountRequired = QStringLiteral("请输入账号");
const QString kPasswordRequired = QStringLiteral("请输入密码");
const QString kRemember = QStringLiteral("记住密码");
const QString kApply = QStringLiteral("没有账号？立即申请");
const QString kSubmit = QStringLiteral("进入工作台");
const QString kVersionPrefix = QStringLiteral("版本 v");
const QString kApplyFailed = QStringLiteral("无法打开申请页面，请检查浏览器或网络设置。");
const QString kShowPassword = QStringLiteral("显示密码");
const QString kHidePassword = QStringLiteral("隐藏密码");

constexpr int kInputHeight = 40;
constexpr int kSubmitHeight = 48;
constexpr int kTopGap = 40;

// One opener for the whole process, not one per page. It stays empty until setApplyLaunchers()
// fills it, and empty means the system's own.
LoginPage::UrlOpener &urlOpener()
{
    static LoginPage::UrlOpener opener;
    return opener;
}

LoginPage::ProcessStarter &processStarter()
{
    static LoginPage::ProcessStarter starter;
    return starter;
}

bool openWithSystem(const QUrl &url) { return QDesktopServices::openUrl(url); }

// The fallback when the desktop refuses: the platform's own opener, started on its own.
qint64 startWithSystem(const QString &program, const QStringList &arguments)
{
    // 0 stands for "not started" here, and openApplyPage() takes only a pid above 0 as success.
    qint64 pid = 0;
    if (!QProcess::startDetached(program, arguments, QString(), &pid))
        return 0;
    return pid;
}

QString fallbackOpener()
{
#ifdef Q_OS_WIN
    return QStringLiteral("explorer.exe");
#else
    return QStringLiteral("xdg-open");
#endif
}

// Starts hidden and without a parent; the column layout takes it in, and showFieldError() shows it
// when there is something to say.
QLabel *errorLabel()
{
    auto *label = new QLabel;
    label->setProperty("antText", QStringLiteral("error"));
    label->setFont(AntTheme::font(AntFontSize::small));
    label->hide();
    return label;
}

} // namespace

LoginPage::LoginPage(QWidget *parent)
    : QWidget(parent), m_account(new QLineEdit), m_password(new QLineEdit), m_accountError(errorLabel()),
      m_passwordError(errorLabel()), m_remember(new AntCheckBox(kRemember)), m_versionLabel(new QLabel),
      m_loginService(std::make_shared<DeviceLoginService>())
{
    setObjectName(QStringLiteral("loginPage"));
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(AntSpacing::xs, AntSpacing::xs, AntSpacing::xs, AntSpacing::xs);
    column->setSpacing(0);

    auto *heading = new QLabel(kHeading);
    heading->setFont(AntTheme::font(AntFontSize::heading, QFont::DemiBold));
    auto *subtitle = new QLabel(kSubtitle);
    subtitle->setProperty("antText", QStringLiteral("secondary"));
    subtitle->setFont(AntTheme::font(AntFontSize::body));
    subtitle->setWordWrap(true);
    column->addWidget(heading);
    column->addSpacing(AntSpacing::xs);
    column->addWidget(subtitle);
    column->addSpacing(AntSpacing::xl);

    m_account->setObjectName(QStringLiteral("accountInput"));
    m_account->setPlaceholderText(kAccountHint);
    m_account->setAccessibleName(kAccountHint);
    m_account->setFixedHeight(kInputHeight);
    m_account->setFont(AntTheme::font(AntFontSize::body));
    // The icon is left empty here because its colour depends on the theme; restyle() fills in all
    // three.
    m_accountIcon = m_account->addAction(QIcon(), QLineEdit::LeadingPosition);
    column->addWidget(m_account);
    column->addSpacing(AntSpacing::xxs);
    column->addWidget(m_accountError);
    column->addSpacing(AntSpacing::md);

    m_password->setObjectName(QStringLiteral("passwordInput"));
    m_password->setPlaceholderText(kPasswordHint);
    m_password->setAccessibleName(kPasswordHint);
    m_password->setFixedHeight(kInputHeight);
    m_password->setFont(AntTheme::font(AntFontSize::body));
    m_passwordIcon = m_password->addAction(QIcon(), QLineEdit::LeadingPosition);
    m_eye = m_password->addAction(QIcon(), QLineEdit::TrailingPosition);
    m_eye->setObjectName(QStringLiteral("passwordToggle"));
    connect(m_eye, &QAction::triggered, this, [this] { setPasswordHidden(!m_passwordHidden); });
    column->addWidget(m_password);
    column->addSpacing(AntSpacing::xxs);
    column->addWidget(m_passwordError);
    column->addSpacing(AntSpacing::sm);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    m_remember->setObjectName(QStringLiteral("rememberBox"));
    m_remember->setFont(AntTheme::font(AntFontSize::body));
    m_apply = new AntButton(kApply, [this] { openApplyPage(); }, AntButtonType::link, AntButtonSize::middle);
    m_apply->setObjectName(QStringLiteral("applyLink"));
    row->addWidget(m_remember);
    row->addStretch();
    row->addWidget(m_apply);
    column->addLayout(row);
    column->addSpacing(AntSpacing::lg);

    m_submit = new AntButton(kSubmit, [this] { submit(); }, AntButtonType::primary, AntButtonSize::large);
    m_submit->setObjectName(QStringLiteral("submitButton"));
    m_submit->setFixedHeight(kSubmitHeight);
    m_submit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(m_submit);

    m_versionLabel->setObjectName(QStringLiteral("versionLabel"));
    m_versionLabel->setProperty("antText", QStringLiteral("secondary"));
    m_versionLabel->setFont(AntTheme::font(AntFontSize::small));
    m_versionLabel->setAlignment(Qt::AlignCenter);
    m_versionLabel->hide();
    column->addSpacing(AntSpacing::md);
    column->addWidget(m_versionLabel);

    // The card sits a little below the bar, like a sheet on the desk.
    auto *holder = new QWidget;
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, kTopGap, 0, AntSpacing::xl);
    holderLayout->addWidget(new AntCard(QString(), body));

    // Made inside this page: a finished tree moved in from outside would have every one of its
    // widgets told of its new style and fonts again, which costs the first frame milliseconds.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_shell = new FlowPageShell(kTitle, kBadge, holder, {}, {}, this);
    layout->addWidget(m_shell);

    // What the last session left behind.
    const StorageService &storage = StorageService::instance();
    const bool rememberMe = storage.getRememberMe();
    m_account->setText(storage.getSavedUsername().value_or(QString()));
    // The user name comes back in any case, the password only if the box was ticked last time.
    m_password->setText(rememberMe ? storage.getSavedPassword().value_or(QString()) : QString());
    m_remember->setChecked(rememberMe);
    // Has to follow the creation of the three actions, since it ends in restyle(), which sets
    // their icons.
    setPasswordHidden(true);

    connect(AntTheme::notifier(), &AntTheme::changed, this, &LoginPage::restyle);
    restyle();

    // The version comes from the host; it is shown once it is there.
    QTimer::singleShot(0, this, [this] {
        // The zero delay moves this to the event loop, after the constructor. With the page as
        // context, the call is dropped if the page goes first.
        m_version = MyApp::productVersion();
        m_versionLabel->setText(kVersionPrefix + m_version);
        m_versionLabel->setAccessibleName(m_versionLabel->text());
        // Tests the version and not the label, whose text is never empty because of the prefix.
        m_versionLabel->setVisible(!m_version.isEmpty());
    });
}

LoginPage::~LoginPage() = default;

QUrl LoginPage::applyPageUrl() { return QUrl(QStringLiteral(VELTARO_APPLY_PAGE_URL)); }

// Affects every page in the process. Passing empty functions brings the system launchers back, as
// openApplyPage() checks for that on each press.
void LoginPage::setApplyLaunchers(UrlOpener openUrl, ProcessStarter startProcess)
{
    urlOpener() = std::move(openUrl);
    processStarter() = std::move(startProcess);
}

void LoginPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events can come again, for instance after hiding; only the first may set the sign-in
    // window size.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // After the first frame: the compact sign-in window. Nobody waits for it.
    QTimer::singleShot(0, this, [] { startDetached(WindowService::setLoginWindow()); });
}

// Runs on a theme change and on each toggle of the password, so the eye must be chosen from the
// current state: crossed out while the password is hidden.
void LoginPage::restyle()
{
    const QColor iconColor = AntTheme::color(AntColor::textSecondary);
    m_accountIcon->setIcon(LoginIcons::person(iconColor));
    m_passwordIcon->setIcon(LoginIcons::lock(iconColor));
    m_eye->setIcon(m_passwordHidden ? LoginIcons::eyeClosed(iconColor) : LoginIcons::eyeOpen(iconColor));
}

void LoginPage::setPasswordHidden(bool hidden)
{
    // Set before restyle(), which picks the eye icon by this flag.
    m_passwordHidden = hidden;
    m_password->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    // The name tells what a press will do, so it is the opposite of the present state.
    AntWidgets::nameActionButton(m_password, m_eye, hidden ? kShowPassword : kHidePassword);
    restyle();
}

// An empty error clears the field again: the label hides, the property turns false and the
// accessible description is emptied.
void LoginPage::showFieldError(QLineEdit *input, QLabel *label, const QString &error)
{
    label->setText(error);
    label->setAccessibleName(error);
    label->setVisible(!error.isEmpty());
    input->setProperty("antError", !error.isEmpty());
    input->setAccessibleDescription(error);
    // The style sheet reads the property only when the widget is polished again.
    input->style()->unpolish(input);
    input->style()->polish(input);
}

bool LoginPage::validate()
{
    const QString accountError = m_account->text().trimmed().isEmpty() ? kAccountRequired : QString();
    // Trimming serves this test only: a password of three spaces is refused, while submit() passes
    // on the text as typed, outer spaces included.
    const QString passwordError = m_password->text().trimmed().isEmpty() ? kPasswordRequired : QString();
    // Both results are shown before returning, so two empty fields get their messages in one go
    // and a corrected field loses its old one.
    showFieldError(m_account, m_accountError, accountError);
    showFieldError(m_password, m_passwordError, passwordError);
    return accountError.isEmpty() && passwordError.isEmpty();
}

void LoginPage::setSigningIn(bool signingIn)
{
    // Without a change there is no signal, so listeners hear each start and each end once.
    if (m_signingIn == signingIn)
        return;
    m_signingIn = signingIn;
    m_submit->setLoading(signingIn);
    m_apply->setEnabled(!signingIn);
    emit signingInChanged(signingIn);
}

void LoginPage::submit()
{
    // A second press while a request runs starts nothing.
    if (m_signingIn)
        return;
    if (!validate())
        return;
    // Takes the focus away only if it lies within this page; a widget elsewhere keeps it.
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    // Must come before the coroutine starts, so that the flag already blocks another press while
    // it waits.
    setSigningIn(true);
    startDetached(signIn(m_password->text(), m_account->text().trimmed(), m_remember->isChecked()));
}

// The parameters are taken by value because the coroutine outlives the call in submit();
// references to its temporaries would dangle after the first wait.
QCoro::Task<void> LoginPage::signIn(QString password, QString username, bool rememberMe)
{
    // Turns null when the page is destroyed, which can happen during any co_await; hence the
    // repeated tests below.
    QPointer<LoginPage> self(this);
    // The service outlives the page while its request runs.
    std::shared_ptr<DeviceLoginService> service = m_loginService;
    QString failure;
    bool failed = false;
    bool signedIn = false;
    // Kept instead of leaving at once, so that the busy state is cleared first.
    std::exception_ptr unexpected;
    try {
        DeviceLoginResult result = co_await service->login(password, username);
        // If the page went away during the request, the result is dropped: no session is saved and
        // no window changes.
        if (self) {
            // Only the first device counts; with an empty list the code is an empty string.
            const QString deviceCode = result.devices.isEmpty() ? QString() : result.devices.first().deviceCode.trimmed();
            co_await StorageService::instance().saveLoginSession(deviceCode, result.merchantToken, password, rememberMe,
                                                                 username);
            // Reached only when saving has finished without throwing, so the wizard never opens on
            // a session that failed to save.
            signedIn = true;
        }
    } catch (const DeviceLoginServiceException &error) {
        // A flag of its own, because the message could be empty and would then not reveal the
        // failure.
        failed = true;
        failure = error.message();
    } catch (...) {
        unexpected = std::current_exception();
    }

    // Tested again, since the page may have gone while the session was being saved.
    if (signedIn && self) {
        co_await WindowService::setMainWindow();
        co_await WindowService::maximize();
        // The two window calls are waits as well, so the page is checked once more before its
        // navigator is looked up.
        Navigator *navigator = self ? Navigator::of(self) : nullptr;
        if (navigator) {
            auto *wizard = WizardPage::withMaterialsForm();
            // Stays underneath, still busy, until the form has gone.
            auto pushed = navigator->push(wizard);
            co_await std::move(pushed);
        }
    }

    if (self) {
        // Success, refusal and unexpected errors all pass here, so the form becomes usable again
        // in each case, and before the toast appears.
        self->setSigningIn(false);
        if (failed)
            Toast::show(self, failure);
    }
    // Last of all, the stored exception leaves through the coroutine's task.
    if (unexpected)
        std::rethrow_exception(unexpected);
}

// Tries the desktop's URL handler first, then a separate opener process, and shows a toast only if
// both fail.
void LoginPage::openApplyPage()
{
    if (m_signingIn)
        return;
    const QUrl url = applyPageUrl();
    // An unset launcher is an empty function, which would throw when called, so the system one
    // steps in.
    const UrlOpener open = urlOpener() ? urlOpener() : UrlOpener(openWithSystem);
    const ProcessStarter start = processStarter() ? processStarter() : ProcessStarter(startWithSystem);
    if (open(url))
        return;
    qint64 pid = 0;
    try {
        pid = start(fallbackOpener(), {url.toString()});
    } catch (...) {
        // A launcher that throws is treated like one that started nothing, and the toast follows.
        pid = 0;
    }
    // A running process is all that is checked; whether the page really opened is not known here.
    if (pid > 0)
        return;
    Toast::show(this, kApplyFailed, Toast::kDefaultDurationMs);
}
