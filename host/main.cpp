// tavrel: creates the window, loads the app module from data/ and runs the event loop.
#include "engine_host_impl.h"
#include "host_application.h"
#include "host_version.h"
#include "host_window.h"

#include <QDir>
#include <QLibrary>

#include <cstdio>

int main(int argc, char *argv[])
{
    HostApplication application(argc, argv);
    // The per-user application-support folder is named after these.
    QCoreApplication::setOrganizationName(QStringLiteral(HOST_COMPANY_NAME));
    QCoreApplication::setApplicationName(QStringLiteral(HOST_PRODUCT_NAME));
    QCoreApplication::setApplicationVersion(QStringLiteral(HOST_PRODUCT_VERSION));

    HostWindow window;
    window.setWindowTitle(QStringLiteral("Veltaro"));
    window.setMinimumSize(320, 320);
    window.setGeometry(10, 10, 480, 540);

    QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    EngineHostImpl host(&application, &window, arguments);

    const QString modulePath = QCoreApplication::applicationDirPath() + QStringLiteral("/data/app");
    QLibrary module(modulePath);
    const auto appMain = reinterpret_cast<AppMainFunction>(module.resolve(kAppMainSymbol));
    if (!appMain) {
        std::fprintf(stderr, "Cannot load the app module %s: %s\n", qPrintable(modulePath),
                     qPrintable(module.errorString()));
        return 1;
    }

    window.show();
    appMain(&host);
    const int code = application.exec();
    // Widgets of the module must go before the module is unloaded.
    window.setContent(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}
