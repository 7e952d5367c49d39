#include "crash_filter_win.h"

#include <windows.h>

#include <cstdio>

namespace win_crash_filter {
namespace {

wchar_t g_primary[MAX_PATH * 4];
wchar_t g_fallback[MAX_PATH * 4];

bool appendTo(const wchar_t *path, const char *line, DWORD length)
{
    if (!path[0])
        return false;
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, line, length, &written, nullptr);
    FlushFileBuffers(file);
    CloseHandle(file);
    return ok && written == length;
}

LONG WINAPI onUnhandled(EXCEPTION_POINTERS *pointers)
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    char line[256];
    int n = std::snprintf(line, sizeof line, "[%04d-%02d-%02d %02d:%02d:%02d.%03d] Unhandled SEH exception", t.wYear,
                          t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    if (pointers && pointers->ExceptionRecord) {
        n += std::snprintf(line + n, sizeof line - n, " code=0x%lX address=%p",
                           static_cast<unsigned long>(pointers->ExceptionRecord->ExceptionCode),
                           pointers->ExceptionRecord->ExceptionAddress);
    }
    n += std::snprintf(line + n, sizeof line - n, "\r\n");
    if (!appendTo(g_primary, line, DWORD(n)))
        appendTo(g_fallback, line, DWORD(n));
    return EXCEPTION_EXECUTE_HANDLER;
}

void copy(wchar_t *out, const std::wstring &path)
{
    const size_t n = path.size() < MAX_PATH * 4 - 1 ? path.size() : MAX_PATH * 4 - 1;
    for (size_t i = 0; i < n; ++i)
        out[i] = path[i];
    out[n] = L'\0';
}

} // namespace

void install(const std::wstring &primaryLogPath, const std::wstring &fallbackLogPath)
{
    copy(g_primary, primaryLogPath);
    copy(g_fallback, fallbackLogPath);
    SetUnhandledExceptionFilter(&onUnhandled);
}

} // namespace win_crash_filter
