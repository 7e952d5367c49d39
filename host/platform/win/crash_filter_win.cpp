#include "crash_filter_win.h"

#include "native_log_win.h"

#include "crash_text.h"

#include <windows.h>

namespace win_crash_filter {
namespace {

wchar_t g_primary[MAX_PATH * 4];
wchar_t g_fallback[MAX_PATH * 4];

// The heap may be what broke: everything here lives on the stack or in the buffers above.
LONG WINAPI onUnhandled(EXCEPTION_POINTERS *pointers)
{
    char message[128];
    int n = 0;
    if (pointers && pointers->ExceptionRecord) {
        const EXCEPTION_RECORD *record = pointers->ExceptionRecord;
        n = crash_text::formatSehMessage(message, sizeof message, record->ExceptionCode,
                                         reinterpret_cast<ULONG_PTR>(record->ExceptionAddress));
    } else {
        n = crash_text::appendText(message, 0, sizeof message, "Unhandled SEH exception");
    }
    char line[256];
    const int length = win_native_log::formatLine(line, sizeof line, std::string_view(message, size_t(n)));
    if (!win_native_log::appendBytes(g_primary, line, DWORD(length)))
        win_native_log::appendBytes(g_fallback, line, DWORD(length));
    // Ends the process with the exception's code, without the system's error dialog.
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
