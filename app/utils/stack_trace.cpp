/*
 * Turns the current call stack into numbered text lines, using glibc's backtrace or the Windows
 * capture call, and gives an empty string on other platforms. Both captures stop at 64 frames.
 */
#include "utils/stack_trace.h"

#include <QStringList>

#if defined(__GLIBC__)
#include <cstdlib>
#include <execinfo.h>
#elif defined(Q_OS_WIN)
#include <QFileInfo>
#include <windows.h>
#endif

QString captureStackTrace(int skipFrames)
{
#if defined(__GLIBC__)
    void *frames[64];
    const int n = backtrace(frames, 64);
    char **symbols = backtrace_symbols(frames, n);
    if (!symbols)
        return {};
    QStringList lines;
    // Skipped frames do not use up numbers: with skipFrames 1 and n 5, frames 1 to 4 print as #0
    // to #3.
    for (int i = skipFrames; i < n; ++i)
        lines << QStringLiteral("#%1 %2").arg(i - skipFrames).arg(QString::fromLocal8Bit(symbols[i]));
    // The strings share one allocation with the array, so a single free releases them all.
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
#elif defined(Q_OS_WIN)
    // No symbols in a release build: module and offset, which a map file or debugger resolves.
    void *frames[64];
    const USHORT n = ::RtlCaptureStackBackTrace(0, 64, frames, nullptr);
    QStringList lines;
    for (int i = skipFrames; i < int(n); ++i) {
        HMODULE module = nullptr;
        wchar_t name[MAX_PATH] = {};
        const auto address = reinterpret_cast<quintptr>(frames[i]);
        // The lookup leaves the module's reference count alone, so there is no handle to release.
        if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 static_cast<LPCWSTR>(frames[i]), &module)
            && ::GetModuleFileNameW(module, name, MAX_PATH) > 0) {
            // The offset stays comparable between runs that load the module elsewhere: address
            // 0x401234 in a module at 0x400000 prints as +0x1234.
            lines << QStringLiteral("#%1 %2+0x%3")
                         .arg(i - skipFrames)
                         .arg(QFileInfo(QString::fromWCharArray(name)).fileName())
                         .arg(address - reinterpret_cast<quintptr>(module), 0, 16);
        } else {
            lines << QStringLiteral("#%1 0x%2").arg(i - skipFrames).arg(address, 0, 16);
        }
    }
    return lines.join(QLatin1Char('\n'));
#else
    Q_UNUSED(skipFrames);
    return {};
#endif
}
