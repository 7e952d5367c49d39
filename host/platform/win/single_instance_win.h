#pragma once

// Win32 side of the single-instance lock. Plain C++ and Win32 only, so it compiles without Qt.
#include <string>

namespace win_single_instance {

enum class Outcome { Acquired, AlreadyRunning, Failed };

// The hidden window a running instance keeps so that a later start can find its top-level
// window. The class is registered by the host itself: the toolkit's own class names change with
// its version.
inline constexpr wchar_t kWindowClass[] = L"HOST_RUNNER_WIN32_WINDOW";
inline constexpr wchar_t kWindowTitle[] = L"Veltaro";

struct Lock {
    void *mutex = nullptr;
    void *owner = nullptr;  // named record of the holder's process id
    void *marker = nullptr; // the hidden window, once a window is published
};

// Creates the named mutex, initially owned, and records this process as its holder in
// "<mutexName>.Owner". On AlreadyRunning nothing is kept open.
Outcome acquire(const std::wstring &mutexName, Lock *lock);
// In the holder: `window` (an HWND) is what a later start brings forward. Call again when the
// window's handle changes. False when the hidden window could not be made.
bool setWindow(Lock *lock, void *window);
// In a later start: the window published by the process holding the lock, or null. Windows of
// other processes never count, whatever their class or title.
void *findRunningInstanceWindow(const std::wstring &mutexName);
// Restores that window when it is minimised, brings it to the foreground and flashes it once;
// a first instance that does not answer messages holds this up for a second at most.
bool activateRunningInstance(const std::wstring &mutexName);
void release(Lock *lock);

} // namespace win_single_instance
