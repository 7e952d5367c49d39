#pragma once

// Win32 unhandled-exception filter. Plain C++ and Win32 only, so it compiles without Qt.
#include <string>

namespace win_crash_filter {
void install(const std::wstring &primaryLogPath, const std::wstring &fallbackLogPath);
} // namespace win_crash_filter
