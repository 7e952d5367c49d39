#pragma once

// Win32 side of the single-instance lock. Plain C++ and Win32 only, so it compiles without Qt.
#include <string>

namespace win_single_instance {

enum class Outcome { Acquired, AlreadyRunning, Failed };

// Creates the named mutex, initially owned. On AlreadyRunning the handle is already closed.
Outcome acquire(const std::wstring &mutexName, void **handle);
// Finds the running instance's top-level window by class and title; restores it when minimised,
// brings it to the foreground and flashes it once.
bool activateWindow(const std::wstring &windowClass, const std::wstring &title);
void release(void **handle);

} // namespace win_single_instance
