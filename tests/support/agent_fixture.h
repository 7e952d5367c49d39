#pragma once

// Helpers for the agent launcher and session client tests: free ports, helper processes, and
// waiting on the event loop with a deadline.

#include "support/free_port.h"
#include "support/test_helpers.h"
#include "support/test_processes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpServer>
#include <QFile>
#include <QThread>

#include <functional>
#include <memory>

namespace agent_fixture {

using ::freePort;

// Runs the event loop until `done` holds or `ms` pass; the last value of `done`.
inline bool waitFor(const std::function<bool()> &done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

using test_processes::isRunning;

// The port_holder helper: "listen" holds the port, "connect" holds a connection to it, "idle"
// only stays.
inline std::unique_ptr<QProcess> startHolder(const char *mode, int port = 0)
{
    auto process = std::make_unique<QProcess>();
    process->start(test_processes::toolPath(QStringLiteral("port_holder")),
                   {QString::fromLatin1(mode), QString::number(port)});
    if (!process->waitForStarted(5000) || !process->waitForReadyRead(5000)
        || !process->readAllStandardOutput().contains("READY"))
        return nullptr;
    return process;
}

} // namespace agent_fixture
