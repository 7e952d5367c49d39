// The crash filter: a child process installs it and crashes; its one log line must name the
// exception code and the faulting address, and the process must end with that code.
#include "harness.h"
#include "log_lines.h"

#include "platform/win/crash_filter_win.h"

#include <cinttypes>
#include <cstdio>

using namespace wincheck;

namespace {

volatile int g_zero = 0;
volatile int g_dividend = 12345;
// Read at run time, so the compiler cannot turn the write into a trap instruction of its own.
volatile int *volatile g_null = nullptr;

__attribute__((noinline)) void writeThroughNull()
{
    *g_null = 1;
}

__attribute__((noinline)) void divideByZero()
{
    g_zero = g_dividend / g_zero;
}

__attribute__((noinline)) void raiseOwnCode()
{
    RaiseException(0xE0001234, 0, 0, nullptr);
}

struct Crash {
    const wchar_t *kind;
    void (*run)();
    DWORD code;
    bool addressInFunction; // a raised exception's address lies in the system's code
};

const Crash kCrashes[] = {
    {L"access-violation", &writeThroughNull, EXCEPTION_ACCESS_VIOLATION, true},
    {L"divide-by-zero", &divideByZero, EXCEPTION_INT_DIVIDE_BY_ZERO, true},
    {L"raised", &raiseOwnCode, 0xE0001234, false},
};

const Crash *crashNamed(const std::wstring &kind)
{
    for (const Crash &c : kCrashes)
        if (kind == c.kind)
            return &c;
    return nullptr;
}

} // namespace

// args: kind, first log path, second log path. Prints the crashing function's address.
WINCHECK_CHILD(L"crash")
{
    const Crash *crash = args.size() == 3 ? crashNamed(args[0]) : nullptr;
    if (!crash)
        return 2;
    win_crash_filter::install(args[1], args[2]);
    std::printf("%" PRIxPTR "\n", reinterpret_cast<uintptr_t>(crash->run));
    std::fflush(stdout);
    crash->run();
    return 3;
}

WINCHECK_CASE("crash_filter: a crash in a child writes one line with code and address, and ends it with the code")
{
    for (const Crash &crash : kCrashes) {
        const std::string kind = narrow(crash.kind);
        const std::wstring folder = newFolder(L"crash " + std::wstring(crash.kind));
        const std::wstring primary = folder + L"\\native_startup.log";
        const std::wstring fallback = folder + L"\\fallback.log";
        Child child(L"crash", {crash.kind, primary, fallback});
        REQUIRE(child.started());
        const auto functionLine = child.readLine();
        const auto code = child.wait();
        if (!functionLine || !code) {
            fail(__FILE__, __LINE__, kind + ": the child did not report or did not end");
            continue;
        }
        if (*code != crash.code)
            fail(__FILE__, __LINE__, kind + ": exit code " + std::to_string(*code));

        const auto parsed = parseLogLines(readFile(primary).value_or(""));
        if (!parsed || parsed->messages.size() != 1) {
            fail(__FILE__, __LINE__, kind + ": not one well-formed line in " + narrow(primary));
            continue;
        }
        const std::string &message = parsed->messages[0];
        char codeText[16];
        std::snprintf(codeText, sizeof codeText, "%lX", static_cast<unsigned long>(crash.code));
        const std::string head = std::string("Unhandled SEH exception code=0x") + codeText + " address=0x";
        if (message.compare(0, head.size(), head) != 0) {
            fail(__FILE__, __LINE__, kind + ": line " + show(message));
            continue;
        }
        const std::string addressText = message.substr(head.size());
        const bool lowerHex = !addressText.empty()
            && addressText.find_first_not_of("0123456789abcdef") == std::string::npos;
        if (!lowerHex) {
            fail(__FILE__, __LINE__, kind + ": address " + show(addressText));
            continue;
        }
        if (crash.addressInFunction) {
            const uint64_t address = std::stoull(addressText, nullptr, 16);
            const uint64_t function = std::stoull(*functionLine, nullptr, 16);
            if (address < function || address >= function + 64)
                fail(__FILE__, __LINE__, kind + ": address " + addressText + " is not in the crashing function at "
                                             + *functionLine);
        }
        CHECK_EQ(GetFileAttributesW(fallback.c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

WINCHECK_CASE("crash_filter: when the first log refuses, the line goes to the second")
{
    const std::wstring folder = newFolder(L"crash fallback");
    const std::wstring primary = folder + L"\\native_startup.log";
    const std::wstring fallback = folder + L"\\fallback.log";
    REQUIRE(CreateDirectoryW(primary.c_str(), nullptr));
    Child child(L"crash", {L"access-violation", primary, fallback});
    REQUIRE(child.started());
    CHECK_EQ(child.wait(), std::optional<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    const auto parsed = parseLogLines(readFile(fallback).value_or(""));
    REQUIRE(parsed.has_value());
    REQUIRE(parsed->messages.size() == 1);
    CHECK(parsed->messages[0].rfind("Unhandled SEH exception code=0xC0000005 address=0x", 0) == 0);
}
