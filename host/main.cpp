// tavrel: one instance per user session; creates the window, loads the app module from data/,
// serves it the window channel and runs the event loop.
#include "crash_filter.h"
#include "engine_host_impl.h"
#include "exit_deadline.h"
#include "host_application.h"
#include "host_version.h"
#include "host_window.h"
#include "instance_name.h"
#include "native_log.h"
#include "product_icon.h"
#include "single_instance.h"
#include "window_channel.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QProcess>
#include <QScreen>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <memory>

#ifdef Q_OS_WIN
#include "platform/win/console_win.h"

#include <windows.h>
#endif

namespace {

// What the loader said; it says nothing useful when there is no file at all or no entry.
QString moduleLoadFailure(const QLibrary &module)
{
#ifdef Q_OS_WIN
    const QString expected = module.fileName() + QStringLiteral(".dll");
#else
    const QString expected = module.fileName() + QStringLiteral(".so");
#endif
    if (!QFileInfo::exists(expected) && !QFileInfo::exists(module.fileName()))
        return QStringLiteral("Cannot load the app module %1: No such file").arg(QDir::toNativeSeparators(expected));
    if (module.isLoaded())
        return QStringLiteral("Cannot load the app module %1: it exports no %2")
            .arg(QDir::toNativeSeparators(module.fileName()), QString::fromLatin1(kAppMainSymbol));
    return QStringLiteral("Cannot load the app module %1: %2")
        .arg(QDir::toNativeSeparators(module.fileName()), module.errorString());
}

} // namespace

int main(int argc, char *argv[])
{
    crash_filter::install(native_log::primaryTarget(), native_log::fallbackTarget());
    native_log::write(QStringLiteral("wWinMain begin"));

#ifdef Q_OS_WIN
    // Started from a console, the output goes there; Qt decides at its first message.
    win_console::attachParentConsole();
#endif
    HostApplication application(argc, argv);
    // The per-user application-support folder is named after these.
    QCoreApplication::setOrganizationName(QStringLiteral(HOST_COMPANY_NAME));
    QCoreApplication::setApplicationName(QStringLiteral(HOST_PRODUCT_NAME));
    QCoreApplication::setApplicationVersion(QStringLiteral(HOST_PRODUCT_VERSION));

    SingleInstance instance(instance_name::current());
    switch (instance.acquire()) {
    case SingleInstance::Result::Failed:
        native_log::write(QStringLiteral("CreateMutex failed"));
        return 1;
    case SingleInstance::Result::AlreadyRunning:
        native_log::write(QStringLiteral("Another application instance is already running"));
        instance.activateRunningInstance();
        return 0;
    case SingleInstance::Result::Acquired:
        break;
    }

    QLibrary module(QCoreApplication::applicationDirPath() + QStringLiteral("/data/app"));
    native_log::write(QStringLiteral("Engine project created"));
    // Widgets draw with the raster engine: there is no graphics adapter to choose.
    native_log::write(QStringLiteral("GpuPreference set to LowPowerPreference"));
    QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    native_log::write(QStringLiteral("Entrypoint arguments applied"));

    native_log::write(QStringLiteral("Calling window.Create"));
    auto window = std::make_unique<HostWindow>();
    native_log::write(QStringLiteral("Win32Window::Create begin"));
    window->setWindowTitle(QStringLiteral("Veltaro"));
    const QScreen *screen = QGuiApplication::screenAt(QPoint(10, 10));
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const qreal scale = screen ? screen->devicePixelRatio() : 1.0;
    native_log::write(QStringLiteral("Win32Window::Create dpi=%1 scale_factor=%2").arg(qRound(96 * scale)).arg(scale));
    window->setMinimumTrackingSize(QSize(320, 320), scale);
    window->setGeometry(10, 10, 480, 540); // logical units; Qt applies the monitor's scale
    native_log::write(QStringLiteral("CreateWindow ok"));
    window->updateTheme();
    native_log::write(QStringLiteral("UpdateTheme ok"));
    native_log::write(QStringLiteral("Calling OnCreate"));
    native_log::write(QStringLiteral("EngineWindow::OnCreate begin"));
    native_log::write(QStringLiteral("EngineWindow client area %1x%2")
                          .arg(qRound(window->width() * scale))
                          .arg(qRound(window->height() * scale)));

    native_log::write(QStringLiteral("Creating view controller"));
    // load() first: resolve() alone keeps the loader's reason to itself.
    const auto appMain = module.load() ? reinterpret_cast<AppMainFunction>(module.resolve(kAppMainSymbol)) : nullptr;
    EngineHostImpl host(&application, window.get(), arguments);
    native_log::write(QStringLiteral("View controller constructor returned"));
    if (!appMain) {
        // The loader's reason (a missing library, a missing entry) goes to the log: a GUI program
        // on Windows has no standard error to show it.
        const QString reason = moduleLoadFailure(module);
        native_log::write(QStringLiteral("View controller missing engine or view"));
        native_log::write(reason);
        std::fprintf(stderr, "%s\n", qPrintable(reason));
        native_log::write(QStringLiteral("OnCreate returned false"));
        native_log::write(QStringLiteral("Host window creation failed"));
        return 1;
    }
    // URL opening goes through QDesktopServices: nothing to register.
    native_log::write(QStringLiteral("RegisterPlugins begin"));
    native_log::write(QStringLiteral("RegisterPlugins ok"));

    WindowChannel channel(host.messenger(), window.get());
    native_log::write(QStringLiteral("Window channel configured"));
    window->addNextFrameCallback([w = window.get()] {
        native_log::write(QStringLiteral("First frame callback"));
        w->show();
        // Decoding the icon images costs about a third of drawing the first frame: it waits until
        // the frame with the app's sign-in screen is out and the app has had its own first-frame
        // callbacks. The window's own first frame comes earlier, while the app's start-up steps
        // still run. The window and any dialog of the app take it from here.
        w->addContentFrameCallback([] { QTimer::singleShot(0, [] { QApplication::setWindowIcon(productIcon()); }); });
    });
    instance.setWindow(window.get());
    // The app's entry puts its root widget into the window.
    native_log::write(QStringLiteral("SetChildContent begin"));
    appMain(&host);
    native_log::write(QStringLiteral("SetChildContent ok"));
    native_log::write(QStringLiteral("ForceRedraw begin"));
    window->update();
    native_log::write(QStringLiteral("EngineWindow::OnCreate ok"));
    native_log::write(QStringLiteral("OnCreate returned true"));
    native_log::write(QStringLiteral("Host window created"));
    channel.applyLoginLayout();
    native_log::write(QStringLiteral("Initial login window layout applied"));
    QGuiApplication::setQuitOnLastWindowClosed(true);
#ifdef VELTARO_DEV_SWITCHES
    // Tests: a pool thread waiting without limit on a child that never returns, as a hung system
    // tool would.
    if (const QString child = qEnvironmentVariable("VELTARO_TEST_HUNG_CHILD"); !child.isEmpty())
        QThreadPool::globalInstance()->start([child] {
            QProcess process;
            process.start(child, {});
            process.waitForFinished(-1);
        });
#endif

    const int code = application.exec();
    native_log::write(QStringLiteral("Message loop exit"));
    // The window is gone: from here the process ends within seconds whatever a thread or a child
    // still does. The single-instance lock stays taken until the teardown below is over.
    exit_deadline::arm(std::chrono::seconds(6), code);
    // Widgets of the module must go before the module could be unloaded.
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Log entries still being written get their time; a call left running past its limit (a system
    // tool that never returns) does not, or the application object's destructor would wait for it.
    [[maybe_unused]] const bool threadsDone = exit_deadline::waitForPool(std::chrono::seconds(2));
    instance.release();
#ifdef Q_OS_WIN
    // What is left is the libraries' own teardown, which after an update check at times never ended:
    // the window gone, the process still holding tavrel.exe, so an installer could not replace it.
    exit_deadline::endNow(code);
#else
    if (!threadsDone)
        exit_deadline::endNow(code);
#endif
    return code;
}
