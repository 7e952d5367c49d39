// workbench_launcher: the workbench screen in the host's window, with the window channel, the
// theme and the accessibility of the app.
//
//   workbench_launcher --label OpenAcct --title 连连账号与认证工作台 --options '{"flow":"..."}'
//                      [--username U --password P] [--theme light|dark] [--agent-port N]
//
// With a user name the launcher signs in first (config.ini in the working folder names the
// merchant backend), so the screen's merchant sync runs for real. It prints "WORKBENCH_OPEN" when
// the screen shows and "WORKBENCH_CLOSED true|false" when the screen closes; the window stays,
// restored, until the process is ended or the window closed.
#include "engine_host_impl.h"
#include "host_application.h"
#include "host_window.h"
#include "window_channel.h"

#include "pages/workbench_page/workbench_page.h"
#include "services/device_login_service.h"
#include "services/storage_service.h"
#include "services/window_service.h"
#include "utils/ant_accessibility.h"
#include "utils/ant_theme.h"
#include "utils/error_hooks.h"
#include "utils/font_loader.h"
#include "providers/theme_provider.h"
#include "utils/navigator.h"

#include <QCommandLineParser>
#include <QCoro/QCoroTimer>
#include <QLabel>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QCoro::Task<void> open(Navigator *navigator, QString platform, QString title, Json options, QString username,
                       QString password, int agentPort)
{
    co_await StorageService::instance().initialize();
    if (!username.isEmpty()) {
        DeviceLoginService login;
        std::exception_ptr failure;
        try {
            const DeviceLoginResult result = co_await login.login(password, username);
            const QString deviceCode = result.devices.isEmpty() ? QString() : result.devices.first().deviceCode.trimmed();
            co_await StorageService::instance().saveLoginSession(deviceCode, result.merchantToken, password, false,
                                                                 username);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            say(QStringLiteral("SIGN_IN_FAILED ") + describeException(failure).text);
            QCoreApplication::exit(2);
            co_return;
        }
    }
    co_await WindowService::setMainWindow();
    co_await WindowService::maximize();
    // The workbench keeps the window's bounds to put them back; in the app the dashboard has long
    // been maximised by then, here the window manager may not have got to it yet.
    const QRectF area = co_await WindowService::getMonitorWorkArea();
    for (int i = 0; i < 50; ++i) {
        const QRectF bounds = co_await WindowService::getBounds();
        if (qAbs(bounds.width() - area.width()) <= 4)
            break;
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }

    WorkbenchPageOptions pageOptions;
    if (agentPort > 0)
        pageOptions.agent.port = agentPort;
    auto *page = new WorkbenchPage(platform, title, std::move(options), std::move(pageOptions));
    QObject::connect(page, &WorkbenchPage::closeRequested, page,
                     [](bool result) { say(QStringLiteral("WORKBENCH_CLOSED ") + (result ? "true" : "false")); });
    say(QStringLiteral("WORKBENCH_OPEN"));
    co_await navigator->push(page);
}

} // namespace

int main(int argc, char *argv[])
{
    HostApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Veltaro"));
    QCoreApplication::setApplicationName(QStringLiteral("Veltaro"));

    QCommandLineParser parser;
    const QCommandLineOption platform(QStringLiteral("label"), QStringLiteral("Platform label of the session."), QStringLiteral("label"));
    const QCommandLineOption title(QStringLiteral("title"), QStringLiteral("Top bar title."), QStringLiteral("text"));
    const QCommandLineOption options(QStringLiteral("options"), QStringLiteral("Session options (JSON object)."),
                                     QStringLiteral("json"), QStringLiteral("{}"));
    const QCommandLineOption username(QStringLiteral("username"), QStringLiteral("Sign in first."), QStringLiteral("name"));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("Password to sign in."), QStringLiteral("text"));
    const QCommandLineOption theme(QStringLiteral("theme"), QStringLiteral("light or dark."), QStringLiteral("mode"),
                                   QStringLiteral("light"));
    const QCommandLineOption agentPort(QStringLiteral("agent-port"), QStringLiteral("Agent port."), QStringLiteral("port"));
    parser.addOptions({platform, title, options, username, password, theme, agentPort});
    parser.addHelpOption();
    parser.process(application);

    const auto parsed = json_read::parse(parser.value(options).toUtf8());
    if (!parsed || !parsed->is_object()) {
        std::fprintf(stderr, "--options must be a JSON object\n");
        return 2;
    }

    FontLoader::ensureLoaded();
    FontLoader::loadDeferred();
    AntAccessibility::install(application);
    AntTheme::apply(application, parser.value(theme) == QLatin1String("dark") ? ThemeModeType::dark : ThemeModeType::light);

    HostWindow window;
    window.setWindowTitle(QStringLiteral("Veltaro"));
    EngineHostImpl host(&application, &window, {});
    WindowChannel channel(host.messenger(), &window);
    WindowService::attach(host.messenger());
    auto *navigator = new Navigator;
    auto *base = new QLabel(QStringLiteral("工作台启动器"));
    base->setAlignment(Qt::AlignCenter);
    navigator->push(base);
    window.setContent(navigator);
    window.setGeometry(10, 10, 1360, 860);
    window.show();

    startDetached(open(navigator, parser.value(platform), parser.value(title), *parsed, parser.value(username),
                       parser.value(password), parser.value(agentPort).toInt()));
    return application.exec();
}
