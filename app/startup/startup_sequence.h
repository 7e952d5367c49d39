#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

// What the startup sequence calls, so that later parts of the app can join and tests can
// replace any of them.
struct StartupSteps {
    using Action = std::function<QCoro::Task<void>()>;

    // Yields true when an installer from an earlier run was started; the process then ends.
    std::function<QCoro::Task<bool>()> applyPendingUpdateIfReady;
    std::function<void(int code)> exitProcess;
    Action ensureWindowInitialized;
    Action prepareLoginWindow;
    Action initializeStorage;
    // Hands the root of the UI to the engine.
    std::function<void()> startRoot;
};

// Runs `action`, logs "<name> ok" or the error under the step's name. Never fails.
QCoro::Task<void> _runStartupStep(QString name, StartupSteps::Action action);

// The whole sequence inside a guarded run: an escaping error is logged as "GuardedRun".
QCoro::Task<void> runStartupSequence(StartupSteps steps);
