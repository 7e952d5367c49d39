#pragma once

#include <QString>

// The host's own startup log: one line per entry, written before and outside the app module so
// a start that fails early can still be diagnosed.
namespace native_log {

// "[YYYY-MM-DD HH:MM:SS.mmm] message\r\n" in local time.
QByteArray formatLine(const QString &message);
// Beside the executable, else under the local application data folder. Never fails.
void write(const QString &message);
// The two target files, in order (the second is only used when the first fails).
QString primaryTarget();
QString fallbackTarget();
// "label left=.. top=.. right=.. bottom=.. width=.. height=.."
QString describeRect(const QString &label, int left, int top, int right, int bottom);

} // namespace native_log
