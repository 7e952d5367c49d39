#pragma once

// What tests ask about processes, the same on Linux, Windows and wine: whether one runs, how to
// kill one, where the helper programs beside the tests are, and whether we run under wine (whose
// differences some tests must allow for). Checked without the product's process_tools, which is
// what many of these tests examine. Header-only.

#include <QCoreApplication>
#include <QFile>
#include <QString>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#endif

namespace test_processes {

// True while `pid` runs; a zombie or an ended Windows process does not count.
inline bool isRunning(qint64 pid)
{
    if (pid <= 0)
        return false;
#ifdef Q_OS_WIN
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return false;
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
#else
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line.at(close + 2) != 'Z';
#endif
}

// Ends `pid` at once, as a crash or the task manager would.
inline bool kill(qint64 pid)
{
    if (pid <= 0)
        return false;
#ifdef Q_OS_WIN
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (!process)
        return false;
    const bool done = ::TerminateProcess(process, 1);
    ::CloseHandle(process);
    return done;
#else
    return ::kill(pid_t(pid), SIGKILL) == 0;
#endif
}

// A helper program built beside the tests (tests/tools/), by its bare name.
inline QString toolPath(const QString &name)
{
#ifdef Q_OS_WIN
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name + QStringLiteral(".exe");
#else
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
#endif
}

// Wine's ntdll says who it is; Windows' does not.
inline bool underWine()
{
#ifdef Q_OS_WIN
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

} // namespace test_processes
