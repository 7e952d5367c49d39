#include "exit_deadline.h"

#include "native_log.h"

#include <QFile>
#include <QString>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace exit_deadline {
namespace {

// From a thread of its own while the main thread tears Qt down: the targets are taken beforehand,
// and the line is written without the application object.
void writeLine(const QString &primary, const QString &fallback, const QString &message)
{
#ifdef Q_OS_WIN
    Q_UNUSED(primary);
    Q_UNUSED(fallback);
    native_log::write(message);
#else
    const QByteArray line = native_log::formatLine(message);
    for (const QString &path : {primary, fallback}) {
        if (path.isEmpty())
            continue;
        if (std::FILE *file = std::fopen(QFile::encodeName(path).constData(), "ab")) {
            const bool written = std::fwrite(line.constData(), 1, size_t(line.size()), file) == size_t(line.size());
            if (std::fclose(file) == 0 && written)
                return;
        }
    }
#endif
}

} // namespace

void arm(std::chrono::milliseconds limit, int code)
{
    std::thread([limit, code, primary = native_log::primaryTarget(), fallback = native_log::fallbackTarget()] {
        std::this_thread::sleep_for(limit);
        writeLine(primary, fallback, QStringLiteral("Exit deadline passed: ending the process"));
        endNow(code);
    }).detach();
}

bool waitForPool(std::chrono::milliseconds limit)
{
    QThreadPool *pool = QThreadPool::globalInstance();
    if (pool->waitForDone(int(limit.count())))
        return true;
    native_log::write(QStringLiteral("Threads still running at exit: %1").arg(pool->activeThreadCount()));
    return false;
}

void endNow(int code)
{
    std::fflush(nullptr);
#ifdef Q_OS_WIN
    // Without the DLLs' detach code, which may wait for the very threads that hold us up.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
#endif
    std::_Exit(code);
}

} // namespace exit_deadline
