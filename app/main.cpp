// Entry of the app module: the host loads this library and calls app_main once its event loop
// is about to run.
#include "engine/engine_host.h"
#include "my_app.h"
#include "services/agent_local_secrets.h"
#include "services/app_install_paths.h"
#include "services/storage_service.h"
#include "services/update_service.h"
#include "services/window_service.h"
#include "startup/overlapped_start.h"
#include "startup/startup_sequence.h"
#include "utils/error_hooks.h"
#include "utils/startup_log.h"

namespace {

// The agent token is made on first start, so the agent and the app agree on it from the outset.
QCoro::Task<void> prepareAgentToken()
{
    co_await AgentLocalSecrets::authToken();
}

StartupSteps productionSteps(engine::EngineHost *host)
{
    StartupSteps steps;
    // A pending update was settled in app_main already, before the host showed its window.
    steps.exitProcess = [host](int code) {
        startup_log::flush(std::chrono::seconds(1));
        host->exitProcess(code);
    };
    steps.ensureWindowInitialized = &WindowService::ensureInitialized;
    steps.prepareLoginWindow = &WindowService::prepareLoginWindow;
    // The stores open on a pool thread while this one loads the sign-in screen's fonts: the
    // step still ends only when the stores are open.
    steps.initializeStorage = []() {
        return overlapped_start::runBeside([]() { return StorageService::instance().initialize(); },
                                           &overlapped_start::warmSignInFonts);
    };
    steps.startRoot = [host]() {
        // The root answers the host's exit request and writes the first-frame entry itself.
        MyAppOptions options;
        UpdateFlowOptions updates;
        updates.interval = UpdateFlowOptions::configuredInterval();
        options.updateFlow = updates;
        host->setRootWidget(new MyApp(host, std::move(options), host->rootParent()));
        // Which release this start runs: after an update the log tells the new version's starts apart.
        startup_log::post(QStringLiteral("Version"), host->productVersion());
        startDetached(prepareAgentToken());
    };
    return steps;
}

} // namespace

extern "C" Q_DECL_EXPORT int app_main(engine::EngineHost *host)
{
    startup_log::setExecutableDirectoryProvider(&AppInstallPaths::executableDirectory);
    // A waiting installer is settled before the host shows its window: the start that hands over
    // to an installer must not flash a window on its way out.
    if (QCoro::waitFor(UpdateService::instance().applyPendingUpdateIfReady())) {
        host->exitProcess(0);
        return 0;
    }
    // The store's cipher set-up (about a third of opening the stores) overlaps the window steps.
    overlapped_start::startCipherWarmUp();
    overlapped_start::startFontDatabaseWarmUp();
    WindowService::attach(host->messenger());
    host->setUiErrorHook([](std::exception_ptr error) { error_hooks::reportUiError(error); });
    // Runs on the event loop from here on; the guarded run catches whatever escapes it.
    runStartupSequence(productionSteps(host));
    return 0;
}
