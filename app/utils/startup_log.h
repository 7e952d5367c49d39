#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// The app's own startup log: a small append-only file that lets a start failing before the
// first screen still be diagnosed.
namespace startup_log {

// "YYYY-MM-DDTHH:MM:SS.mmm", plus three microsecond digits when they are not all zero.
QString formatTimestamp(const QDateTime &localTime, int microsecondsWithinMillisecond);
// The current local time in that form.
QString currentTimestamp();
// One entry: the line, and the stack trace with its own line feed when there is one.
QByteArray formatEntry(const QString &timestamp, const QString &tag, const QString &message,
                       const QString &stackTrace = {});

// Target files in the order they are tried; rebuilt on every write.
QStringList targets();
// The same list from its inputs: "LOCALAPPDATA" counts only when it is not blank.
QStringList targetsFor(const QString &executableDirectory, const QString &localAppData, const QString &tempDirectory);
// Appends to the first target that takes the entry (creating folders); its index, or -1.
int appendToFirstWritable(const QStringList &targets, const QByteArray &entry);
// Replaces the target list (tests); an empty list restores the real one.
void overrideTargetsForTests(const QStringList &targets);
// Where the first target's folder comes from (the install paths; the log sits below them). Until
// set, the application's folder.
void setExecutableDirectoryProvider(std::function<QString()> provider);

// Appends one entry to the first target that takes it, on a pool thread, after every entry made
// before it; ends when the entry is written (or lost). Never fails towards the caller.
QCoro::Task<void> write(QString tag, QString message, QString stackTrace = {});
// Same, without waiting (error hooks, first-frame notice).
void post(QString tag, QString message, QString stackTrace = {});
// Waits at most `limit` for the entries made so far to be written; false when some were not yet.
// For the exits that end the process at once.
bool flush(std::chrono::milliseconds limit);

} // namespace startup_log
