#pragma once

// Win32 unhandled-exception filter. Plain C++ and Win32 only, so it compiles without Qt.
#include <string>

namespace win_crash_filter {
// Writes "Unhandled SEH exception code=0x<CODE> address=0x<address>" as a native log line to the
// first path, else the second, then lets the process end. The paths are copied now: nothing is
// allocated while crashing.
void install(const std::wstring &primaryLogPath, const std::wstring &fallbackLogPath);
} // namespace win_crash_filter
