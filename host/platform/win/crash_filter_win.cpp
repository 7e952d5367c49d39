#include "crash_filter_win.h"

#include "native_log_win.h"

#include <windows.h>

namespace win_crash_filter {
namespace {

wchar_t g_primary[MAX_PATH * 4];
wchar_t g_fallback[MAX_PATH * 4];

int appendText(char *out, int pos, int capacity, const char *text)
{
    while (*text && pos < capacity - 1)
        out[pos++] = *text++;
    out[pos] = '\0';
    return pos;
}

int appendHex(char *out, int pos, int capacity, unsigned long long value, bool upper)
{
    const char *alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[16];
    int n = 0;
    do {
        digits[n++] = alphabet[value & 0xF];
        value >>= 4;
    } while (value && n < 16);
    while (n > 0 && pos < capacity - 1)
        out[pos++] = digits[--n];
    out[pos] = '\0';
    return pos;
}

// The heap may be what broke: everything here lives on the stack or in the buffers above.
LONG WINAPI onUnhandled(EXCEPTION_POINTERS *pointers)
{
    char message[128];
    int n = appendText(message, 0, sizeof message, "Unhandled SEH exception");
    if (pointers && pointers->ExceptionRecord) {
        const EXCEPTION_RECORD *record = pointers->ExceptionRecord;
        n = appendText(message, n, sizeof message, " code=0x");
        n = appendHex(message, n, sizeof message, record->ExceptionCode, true);
        n = appendText(message, n, sizeof message, " address=0x");
        n = appendHex(message, n, sizeof message, reinterpret_cast<ULONG_PTR>(record->ExceptionAddress), false);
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
