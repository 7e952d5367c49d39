#pragma once

// Win32 side of the native startup log. Plain C++ and Win32 only: it runs before QApplication
// exists (and from the crash filter), and compiles without Qt.
#include <string>
#include <string_view>

namespace win_native_log {

// Folder of the running executable, without a trailing separator; empty when it cannot be read.
std::wstring executableDirectory();
// "<executable folder>\native_startup.log"; empty when the folder is unknown.
std::wstring primaryTarget();
// "<local application data>\Quorvex\Installation\logs\native_startup.log"; empty when that
// known folder is unavailable.
std::wstring fallbackTarget();

// "[YYYY-MM-DD HH:MM:SS.mmm] " + message + "\r\n" in local time, cut to fit `capacity` (the line
// end is kept). Allocates nothing, so the crash filter can use it. Returns the length written.
int formatLine(char *out, int capacity, std::string_view utf8Message);
// Appends `bytes` to the file at `path` and flushes; others may keep it open for reading and
// writing meanwhile. Allocates nothing. False when the file cannot be opened or written.
bool appendBytes(const wchar_t *path, const char *bytes, unsigned long length);
// Creates `folder` and its missing parents. False when it does not exist afterwards.
bool ensureFolder(const std::wstring &folder);

// One log line to the first target, else to the second (its folders created as needed). Never
// fails towards the caller; a line neither target takes is lost.
void write(std::string_view utf8Message);
void write(const std::wstring &message);

} // namespace win_native_log
