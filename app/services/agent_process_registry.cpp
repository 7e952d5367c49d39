#include "services/agent_process_registry.h"

#include "platform/process_tools.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <chrono>

namespace {

QPointer<QProcess> &held()
{
    static QPointer<QProcess> process;
    return process;
}

} // namespace

QProcess *AgentProcessRegistry::current()
{
    return held().data();
}

void AgentProcessRegistry::kill(QProcess *process)
{
    if (!process)
        return;
    try {
        if (process->state() != QProcess::NotRunning) {
            const qint64 pid = process->processId();
            // The agent leads its own process group, so a shell in front of it goes with it.
            if (pid <= 0 || !process_tools::forceKill(static_cast<long>(pid), true))
                process->kill();
        }
    } catch (...) {
        // Nothing to do about a process that cannot be killed.
    }
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // Reap it before freeing the handle, or QProcess blocks in its destructor.
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QTimer::singleShot(std::chrono::seconds(5), process, &QObject::deleteLater);
}

void AgentProcessRegistry::attach(QProcess *process)
{
    QPointer<QProcess> &slot = held();
    if (slot == process)
        return;
    QProcess *previous = slot.data();
    slot = process;
    kill(previous);
}

QCoro::Task<void> AgentProcessRegistry::shutdown()
{
    QPointer<QProcess> process = held();
    held().clear();
    if (process) {
        kill(process.data());
        // Give the kill a moment to land so a new agent can take the port.
        for (int i = 0; i < 20 && process && process->state() != QProcess::NotRunning; ++i)
            co_await QCoro::sleepFor(std::chrono::milliseconds(25));
    }
}
