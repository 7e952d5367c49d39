#include "single_instance_win.h"

#include <windows.h>

namespace win_single_instance {
namespace {

struct OwnerRecord {
    DWORD processId;
};

std::wstring ownerRecordName(const std::wstring &mutexName) { return mutexName + L".Owner"; }

bool registerWindowClass(HINSTANCE instance)
{
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (GetClassInfoExW(instance, kWindowClass, &existing))
        return true;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

DWORD lockHolder(const std::wstring &mutexName)
{
    HANDLE record = OpenFileMappingW(FILE_MAP_READ, FALSE, ownerRecordName(mutexName).c_str());
    if (!record)
        return 0;
    DWORD pid = 0;
    if (const void *view = MapViewOfFile(record, FILE_MAP_READ, 0, 0, sizeof(OwnerRecord))) {
        pid = static_cast<const OwnerRecord *>(view)->processId;
        UnmapViewOfFile(view);
    }
    CloseHandle(record);
    return pid;
}

DWORD windowProcess(HWND window)
{
    DWORD pid = 0;
    return window && GetWindowThreadProcessId(window, &pid) ? pid : 0;
}

DWORD WINAPI flashOnce(void *window)
{
    FLASHWINFO flash{};
    flash.cbSize = sizeof(flash);
    flash.hwnd = static_cast<HWND>(window);
    flash.dwFlags = FLASHW_ALL;
    flash.uCount = 1;
    FlashWindowEx(&flash);
    return 0;
}

} // namespace

Outcome acquire(const std::wstring &mutexName, Lock *lock)
{
    HANDLE mutex = CreateMutexW(nullptr, TRUE, mutexName.c_str());
    if (!mutex)
        return Outcome::Failed;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return Outcome::AlreadyRunning;
    }
    lock->mutex = mutex;
    // A later start has no other way to tell which process holds the mutex.
    HANDLE record = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(OwnerRecord),
                                       ownerRecordName(mutexName).c_str());
    if (record) {
        if (void *view = MapViewOfFile(record, FILE_MAP_WRITE, 0, 0, sizeof(OwnerRecord))) {
            static_cast<OwnerRecord *>(view)->processId = GetCurrentProcessId();
            UnmapViewOfFile(view);
        }
        lock->owner = record;
    }
    return Outcome::Acquired;
}

bool setWindow(Lock *lock, void *window)
{
    if (!lock->marker) {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        if (!registerWindowClass(instance))
            return false;
        // Message-only: never shown, never in the task bar, not disturbed by broadcasts.
        lock->marker = CreateWindowExW(0, kWindowClass, kWindowTitle, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       instance, nullptr);
        if (!lock->marker)
            return false;
    }
    SetWindowLongPtrW(static_cast<HWND>(lock->marker), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    return true;
}

void *findRunningInstanceWindow(const std::wstring &mutexName)
{
    const DWORD holder = lockHolder(mutexName);
    if (!holder)
        return nullptr;
    for (HWND marker = nullptr; (marker = FindWindowExW(HWND_MESSAGE, marker, kWindowClass, kWindowTitle));) {
        if (windowProcess(marker) != holder)
            continue;
        const HWND window = reinterpret_cast<HWND>(GetWindowLongPtrW(marker, GWLP_USERDATA));
        if (window && IsWindow(window) && windowProcess(window) == holder)
            return window;
    }
    return nullptr;
}

bool activateRunningInstance(const std::wstring &mutexName)
{
    const HWND window = static_cast<HWND>(findRunningInstanceWindow(mutexName));
    if (!window)
        return false;
    // Asynchronous: a first instance that hangs must not hang the second start with it.
    if (IsIconic(window))
        ShowWindowAsync(window, SW_RESTORE);
    SetForegroundWindow(window);
    // Flashing may wait on the window's own thread (wine sends it a message): a hung first
    // instance gets a moment, then this start goes on and ends, which ends the waiting thread.
    HANDLE flasher = CreateThread(nullptr, 0, &flashOnce, window, 0, nullptr);
    if (flasher) {
        WaitForSingleObject(flasher, 1000);
        CloseHandle(flasher);
    }
    return true;
}

void release(Lock *lock)
{
    if (lock->marker) {
        DestroyWindow(static_cast<HWND>(lock->marker));
        lock->marker = nullptr;
    }
    if (lock->owner) {
        CloseHandle(static_cast<HANDLE>(lock->owner));
        lock->owner = nullptr;
    }
    if (lock->mutex) {
        ReleaseMutex(static_cast<HANDLE>(lock->mutex));
        CloseHandle(static_cast<HANDLE>(lock->mutex));
        lock->mutex = nullptr;
    }
}

} // namespace win_single_instance
