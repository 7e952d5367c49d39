#pragma once

// Helpers for the agent launcher and session client tests: free ports, helper processes, and
// waiting on the event loop with a deadline.

#include "support/free_port.h"
#include "support/test_helpers.h"
#include "support/test_processes.h"

#include <QCoreApplication>
#include <QDir>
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

// Runs node on `script` (a file) with `args` as a process this one did not start: the program in
// between ends at once, so the server is nobody's child of ours. Returns once the command ran;
// the caller waits for the server to say it is ready.
inline bool startOutsider(const QString &script, const QStringList &args)
{
#ifdef Q_OS_WIN
    return QProcess::execute(QStringLiteral("cmd.exe"),
                             QStringList{QStringLiteral("/c"), QStringLiteral("start"), QStringLiteral("/b"),
                                         QStringLiteral("node"), QDir::toNativeSeparators(script)}
                                 + args)
           == 0;
#else
    return QProcess::execute(QStringLiteral("setsid"), QStringList{QStringLiteral("--fork"), QStringLiteral("node"), script} + args) == 0;
#endif
}

} // namespace agent_fixture
