/*
 * Turns a fatal signal into one time-stamped log line. install() stores both log paths in static
 * buffers and then, outside Windows, registers onSignal(), which builds the line on its stack,
 * tries the primary path, then the fallback, and raises the signal again. On Windows the paths
 * also go to the platform's own filter.
 */
#include "crash_filter.h"

#include "crash_text.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstring>
#include <ctime>

#ifdef Q_OS_WIN
#include "platform/win/crash_filter_win.h"
#else
#include <csignal>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace crash_filter {
namespace {

using crash_text::appendText;

char g_primary[4096];
char g_fallback[4096];

#ifndef Q_OS_WIN
// Digits are collected lowest first, padded with zeros to `width` and copied out reversed: 7 with
// width 3 is held as 7, 0, 0 and written as "007". `value` must not be negative, and `width` must
// fit `digits`.
int appendNumber(char *out, int pos, int capacity, long value, int width)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value && n < 20);
    while (n < width)
        digits[n++] = '0';
    while (n > 0 && pos < capacity - 1)
        out[pos++] = digits[--n];
    out[pos] = '\0';
    return pos;
}

bool writeTo(const char *path, const char *line, int length)
{
    if (!path[0])
        return false;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A partial write counts as failure too, so the caller goes on to the fallback.
    const bool ok = ::write(fd, line, size_t(length)) == length;
    ::close(fd);
    return ok;
}

void onSignal(int signal, siginfo_t *info, void *)
{
    char line[512];
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    int pos = appendText(line, 0, sizeof line, "[");
    pos = appendNumber(line, pos, sizeof line, local.tm_year + 1900, 4);
    pos = appendText(line, pos, sizeof line, "-");
    pos = appendNumber(line, pos, sizeof line, local.tm_mon + 1, 2);
    pos = appendText(line, pos, sizeof line, "-");
    pos = appendNumber(line, pos, sizeof line, local.tm_mday, 2);
    pos = appendText(line, pos, sizeof line, " ");
    pos = appendNumber(line, pos, sizeof line, local.tm_hour, 2);
    pos = appendText(line, pos, sizeof line, ":");
    pos = appendNumber(line, pos, sizeof line, local.tm_min, 2);
    pos = appendText(line, pos, sizeof line, ":");
    pos = appendNumber(line, pos, sizeof line, local.tm_sec, 2);
    pos = appendText(line, pos, sizeof line, ".");
    // Microseconds are cut to milliseconds: 45678 gives 45, written as "045".
    pos = appendNumber(line, pos, sizeof line, tv.tv_usec / 1000, 3);
    pos = appendText(line, pos, sizeof line, "] ");
    // formatMessage() counts from the start of the buffer it is given, so its result is added to
    // `pos` rather than replacing it.
    pos += formatMessage(line + pos, int(sizeof line) - pos, (unsigned long)signal,
                         info ? (unsigned long long)(uintptr_t)info->si_addr : 0ULL);
    pos = appendText(line, pos, sizeof line, "\r\n");
    if (!writeTo(g_primary, line, pos))
        writeTo(g_fallback, line, pos);
    // End the process the way the signal would have.
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}
#endif

void copyPath(char *out, const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    // Leaves the last byte for the NUL; a longer path is cut at 4095 bytes.
    const size_t n = std::min(size_t(bytes.size()), size_t(4095));
    std::memcpy(out, bytes.constData(), n);
    out[n] = '\0';
}

} // namespace

int formatMessage(char *out, int capacity, unsigned long code, unsigned long long address)
{
    return crash_text::formatSehMessage(out, capacity, code, address);
}

void install(const QString &primaryLogPath, const QString &fallbackLogPath)
{
    // The paths must be in place before the handlers are registered, because onSignal() reads
    // them.
    copyPath(g_primary, primaryLogPath);
    copyPath(g_fallback, fallbackLogPath);
    if (!fallbackLogPath.isEmpty())
        QDir().mkpath(QFileInfo(fallbackLogPath).absolutePath());
#ifdef Q_OS_WIN
    win_crash_filter::install(primaryLogPath.toStdWString(), fallbackLogPath.toStdWString());
#else
    struct sigaction action {};
    action.sa_sigaction = &onSignal;
    // SA_SIGINFO supplies the fault address; SA_RESETHAND restores the default action on entry, so
    // the handler runs once per signal.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        sigaction(s, &action, nullptr);
#endif
}

} // namespace crash_filter
