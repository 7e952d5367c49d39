#include "startup/startup_sequence.h"

#include "utils/app_exception.h"
#include "utils/error_hooks.h"
#include "utils/startup_log.h"

#include <QDebug>

#include <memory>

namespace {

void installErrorHooks()
{
    error_hooks::setUiErrorHook([](std::exception_ptr error) {
        const ErrorReport report = describeException(error);
        startup_log::post(QStringLiteral("UiError"), report.text, report.stackTrace);
        // Then the toolkit's usual presentation: a dump to the console.
        qWarning().noquote() << "Unhandled UI error:" << report.text << '\n' << report.stackTrace;
    });
    error_hooks::setPlatformErrorHook([](std::exception_ptr error) {
        const ErrorReport report = describeException(error);
        startup_log::post(QStringLiteral("PlatformError"), report.text, report.stackTrace);
        // Handled: nothing further happens.
    });
}

QCoro::Task<void> runSteps(StartupSteps steps)
{
    bool updateStarted = false;
    if (steps.applyPendingUpdateIfReady)
        updateStarted = co_await steps.applyPendingUpdateIfReady();
    if (updateStarted) {
        // The installer is running; leave without touching the log or the window.
        if (steps.exitProcess)
            steps.exitProcess(0);
        co_return;
    }
    installErrorHooks();
    co_await startup_log::write(QStringLiteral("Startup"), QStringLiteral("main() begin"));
    co_await _runStartupStep(QStringLiteral("WindowService.ensureInitialized"), steps.ensureWindowInitialized);
    co_await _runStartupStep(QStringLiteral("WindowService.prepareLoginWindow"), steps.prepareLoginWindow);
    co_await _runStartupStep(QStringLiteral("StorageService.initialize"), steps.initializeStorage);
    if (steps.startRoot)
        steps.startRoot();
    co_await startup_log::write(QStringLiteral("Startup"), QStringLiteral("root application started"));
}

std::shared_ptr<const error_hooks::Hook> guardedRunHook()
{
    return std::make_shared<const error_hooks::Hook>([](std::exception_ptr error) {
        const ErrorReport report = describeException(error);
        startup_log::post(QStringLiteral("GuardedRun"), report.text, report.stackTrace);
    });
}

} // namespace

QCoro::Task<void> _runStartupStep(QString name, StartupSteps::Action action)
{
    std::exception_ptr failure;
    try {
        if (action)
            co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    // One exit path: GCC 12 mishandles locals declared after an early co_return.
    QString tag = QStringLiteral("Startup");
    QString message = name + QStringLiteral(" ok");
    QString stackTrace;
    if (failure) {
        const ErrorReport report = describeException(failure);
        tag = name;
        message = report.text;
        stackTrace = report.stackTrace;
    }
    co_await startup_log::write(tag, message, stackTrace);
}

QCoro::Task<void> runStartupSequence(StartupSteps steps)
{
    // Held until the sequence ends: tasks started meanwhile report to the guarded run, however
    // late they fail.
    const error_hooks::GuardedScope scope(guardedRunHook());
    std::exception_ptr failure;
    try {
        co_await runSteps(std::move(steps));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const ErrorReport report = describeException(failure);
        co_await startup_log::write(QStringLiteral("GuardedRun"), report.text, report.stackTrace);
    }
}
