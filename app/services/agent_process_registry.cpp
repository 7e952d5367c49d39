#include "services/agent_process_registry.h"

#include "platform/off_thread.h"
#include "platform/process_tools.h"
#include "utils/error_hooks.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace {

QPointer<QProcess> &held()
{
    static QPointer<QProcess> process;
    return process;
}

} // namespace

namespace {
// The agent leads its own process group (its tree on Windows), so a shell in front of it goes
// with it. The kill may be a command (taskkill): it runs off the UI thread, bounded; when it fails
// or overruns, the process itself is ended.
QCoro::Task<void> killTree(QPointer<QProcess> process, long pid)
{
    std::function<bool()> kill = [pid] { return process_tools::forceKill(pid, true); };
    const std::optional<bool> killed = co_await offThread(std::move(kill), std::chrono::milliseconds(3000));
    if (process && !killed.value_or(false) && process->state() != QProcess::NotRunning)
        process->kill();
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
    if (process->state() != QProcess::NotRunning) {
        const qint64 pid = process->processId();
        if (pid <= 0)
            process->kill();
        else
            startDetached(killTree(process, static_cast<long>(pid)));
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
