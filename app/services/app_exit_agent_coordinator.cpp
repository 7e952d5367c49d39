/*
 * Runs two shutdown actions in a fixed order, remote before local, and holds back the answer to an
 * exit request until both have ended or run out of time. The first request starts one detached
 * sequence, and every request waits on the same operation object. With the default limit of 3000
 * ms per step, two hanging steps delay the answer by about 6 seconds.
 */
#include "services/app_exit_agent_coordinator.h"

#include "utils/error_hooks.h"

#include <QCoro/QCoroSignal>

#include <memory>

void AppExitOperation::finish()
{
    if (done)
        return;
    // Set before the signal, so code run by the signal, and waiters arriving after it, already see
    // the end.
    done = true;
    emit finished();
}

namespace {

// Takes the task by value, so the coroutine frame keeps it alive after the step's waiter has given
// up.
QCoro::Task<void> watchStep(QCoro::Task<void> task, std::function<void()> onDone)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // A failing step is as good as a finished one: the exit goes on.
    }
    onDone();
}

} // namespace

AppExitAgentCoordinator::AppExitAgentCoordinator(Action remoteShutdown, Action localShutdown,
                                                 std::chrono::milliseconds stepTimeLimit, QObject *parent)
    : QObject(parent), m_remoteShutdown(std::move(remoteShutdown)), m_localShutdown(std::move(localShutdown)),
      m_stepTimeLimit(stepTimeLimit)
{
}

AppExitAgentCoordinator::~AppExitAgentCoordinator()
{
    // Waiters must still get their answer; the exit is never refused.
    if (m_operation) {
        m_operation->finish();
        m_operation->deleteLater();
    }
}

QCoro::Task<bool> AppExitAgentCoordinator::onExitRequested()
{
    // The operation is kept after it finishes, so a later request returns at once instead of
    // running the actions again.
    if (!m_operation) {
        m_operation = new Operation;
        startDetached(runSequence(m_remoteShutdown, m_localShutdown, m_stepTimeLimit, m_operation));
    }
    return awaitOperation(m_operation);
}

QCoro::Task<bool> AppExitAgentCoordinator::awaitOperation(QPointer<Operation> operation)
{
    if (operation && !operation->done) {
        auto ended = qCoro(operation.data(), &Operation::finished);
        co_await ended;
    }
    co_return true;
}

QCoro::Task<void> AppExitAgentCoordinator::runSequence(Action remote, Action local, std::chrono::milliseconds limit,
                                                       QPointer<Operation> operation)
{
    co_await _runStep(std::move(remote), limit);
    co_await _runStep(std::move(local), limit);
    if (operation)
        operation->finish();
}

QCoro::Task<void> AppExitAgentCoordinator::_runStep(Action action, std::chrono::milliseconds limit)
{
    QCoro::Task<void> task;
    bool started = false;
    try {
        if (action) {
            task = action();
            started = true;
        }
    } catch (...) {
        started = false;
    }
    if (started) {
        QPointer<Operation> step = new Operation;
        startDetached(watchStep(std::move(task), [step] {
            if (step)
                step->finish();
        }));
        // A task that ended without suspending has already emitted; waiting now would last the
        // whole limit.
        if (step && !step->done) {
            auto ended = qCoro(step.data(), &Operation::finished, limit);
            co_await ended;
        }
        // A step still running past its limit keeps going on its own; nobody waits for it.
        if (step)
            step->deleteLater();
    }
}
