#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QProcess>

// The one agent process of the whole application: the most recently launched. Owns it.
class AgentProcessRegistry {
public:
    // Holds `process` from now on. A different process held before is killed first.
    static void attach(QProcess *process);
    // Takes the held process out (the registry is empty afterwards) and kills it.
    static QCoro::Task<void> shutdown();

    static QProcess *current();
    // Kills the process (and the process group it leads) and frees it once it has ended.
    static void kill(QProcess *process);
};
