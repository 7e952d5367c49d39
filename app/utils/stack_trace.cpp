#include "utils/stack_trace.h"

#include <QStringList>

#if defined(__GLIBC__)
#include <cstdlib>
#include <execinfo.h>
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
    for (int i = skipFrames; i < n; ++i)
        lines << QStringLiteral("#%1 %2").arg(i - skipFrames).arg(QString::fromLocal8Bit(symbols[i]));
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
#else
    Q_UNUSED(skipFrames);
    return {};
#endif
}
