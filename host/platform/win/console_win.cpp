#include "console_win.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <iostream>

namespace win_console {
namespace {

// A stream that already reaches something: the parent's redirection wins over the console.
bool reachesSomething(FILE *stream)
{
    const int fd = _fileno(stream);
    if (fd < 0)
        return false;
    const intptr_t handle = _get_osfhandle(fd);
    return handle != -1 && handle != -2 && handle != 0;
}

void pointAtConsole(FILE *stream, DWORD stdHandle)
{
    if (reachesSomething(stream))
        return;
    if (!std::freopen("CONOUT$", "w", stream)) {
#if defined(__MINGW32__) && !defined(_UCRT)
        // msvcrt (also wine's) will not reopen a stream that never had a descriptor: give the
        // stream the console's. Its FILE is a plain structure there, unlike the UCRT's.
        HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        if (console == INVALID_HANDLE_VALUE)
            return;
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(console), _O_TEXT);
        FILE *opened = fd < 0 ? nullptr : _fdopen(fd, "w");
        if (!opened) {
            if (fd < 0)
                CloseHandle(console);
            return;
        }
        *stream = *opened;
#else
        return;
#endif
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    SetStdHandle(stdHandle, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

} // namespace

bool attachParentConsole()
{
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!IsDebuggerPresent() || !AllocConsole())
            return false;
    }
    pointAtConsole(stdout, STD_OUTPUT_HANDLE);
    pointAtConsole(stderr, STD_ERROR_HANDLE);
    // The C++ streams write through stdio; a write that failed before left them in a bad state.
    std::ios::sync_with_stdio(true);
    std::cout.clear();
    std::cerr.clear();
    std::wcout.clear();
    std::wcerr.clear();
    return true;
}

} // namespace win_console
