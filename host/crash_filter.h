#pragma once

class QString;

// Writes one native log line when the process crashes, then lets it end as it would have.
// Windows: the unhandled-exception filter; POSIX: handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT. The two log targets are fixed at install time: nothing is allocated while crashing.
namespace crash_filter {
void install(const QString &primaryLogPath, const QString &fallbackLogPath);
// "Unhandled SEH exception code=0x<CODE> address=0x<addr>" (no time stamp, no line end).
int formatMessage(char *out, int capacity, unsigned long code, unsigned long long address);
} // namespace crash_filter
