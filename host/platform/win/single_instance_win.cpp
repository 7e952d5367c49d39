#include "single_instance_win.h"

#include <windows.h>

namespace win_single_instance {

Outcome acquire(const std::wstring &mutexName, void **handle)
{
    HANDLE mutex = CreateMutexW(nullptr, TRUE, mutexName.c_str());
    if (!mutex)
        return Outcome::Failed;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return Outcome::AlreadyRunning;
    }
    *handle = mutex;
    return Outcome::Acquired;
}

bool activateWindow(const std::wstring &windowClass, const std::wstring &title)
{
    HWND window = FindWindowW(windowClass.c_str(), title.c_str());
    if (!window)
        window = FindWindowW(nullptr, title.c_str());
    if (!window)
        return false;
    if (IsIconic(window))
        ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    FLASHWINFO flash{};
    flash.cbSize = sizeof(flash);
    flash.hwnd = window;
    flash.dwFlags = FLASHW_ALL;
    flash.uCount = 1;
    FlashWindowEx(&flash);
    return true;
}

void release(void **handle)
{
    if (!*handle)
        return;
    ReleaseMutex(static_cast<HANDLE>(*handle));
    CloseHandle(static_cast<HANDLE>(*handle));
    *handle = nullptr;
}

} // namespace win_single_instance
