// A GUI program started from a console writes to that console, unless its output was redirected;
// started without one, it gets none. A console-less child stands in for the GUI program.
#include "harness.h"

#include "platform/win/console_win.h"

#include <cstdio>
#include <iostream>
#include <map>

using namespace wincheck;

namespace {

std::string screenText()
{
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return "(no console)";
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::string text;
    if (GetConsoleScreenBufferInfo(console, &info)) {
        const SHORT width = info.dwSize.X;
        std::wstring row(size_t(width), L' ');
        for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
            DWORD got = 0;
            ReadConsoleOutputCharacterW(console, row.data(), DWORD(width), COORD{0, y}, &got);
            const std::string line = narrow(row.substr(0, got));
            const size_t end = line.find_last_not_of(' ');
            text += (end == std::string::npos ? std::string() : line.substr(0, end + 1)) + "|";
        }
    }
    CloseHandle(console);
    return text;
}

} // namespace

// What tavrel does first: attach, then print through the C and C++ streams.
// Exit code 10: attached; 20: not attached and no console; 21: not attached, yet a console.
WINCHECK_CHILD(L"console-print")
{
    const bool attached = win_console::attachParentConsole();
    const std::string tag = args.empty() ? std::string() : narrow(args[0]);
    std::printf("printf %s\n", tag.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "stderr %s\n", tag.c_str());
    std::cout << "cout " << tag << std::endl;
    if (attached)
        return 10;
    return GetConsoleWindow() ? 21 : 20;
}

// Runs without a console of its own, then with one, and reports what its children did.
WINCHECK_CHILD(L"console-scenario")
{
    ChildOptions quiet;
    quiet.detached = true;
    quiet.pipes = false;
    {
        Child child(L"console-print", {L"unattached"}, quiet);
        std::printf("no-console %lu\n", child.wait().value_or(999));
    }
    std::printf("alloc %d\n", AllocConsole() ? 1 : 0);
    {
        Child child(L"console-print", {L"attached"}, quiet);
        std::printf("attached %lu\n", child.wait().value_or(999));
    }
    ChildOptions piped;
    piped.detached = true;
    {
        Child child(L"console-print", {L"redirected"}, piped);
        const auto code = child.wait();
        std::string output;
        for (char c : child.readAll(2000))
            if (c != '\r')
                output.push_back(c == '\n' ? '|' : c);
        std::printf("redirected %lu %s\n", code.value_or(999), output.c_str());
    }
    std::printf("screen %s\n", screenText().c_str());
    std::fflush(stdout);
    return 0;
}

WINCHECK_CASE("console: output reaches the parent's console, a redirection wins, no console is made without one")
{
    ChildOptions options;
    options.detached = true;
    Child scenario(L"console-scenario", {}, options);
    REQUIRE(scenario.started());
    std::map<std::string, std::string> report;
    for (auto line = scenario.readLine(); line; line = scenario.readLine()) {
        const size_t space = line->find(' ');
        report[line->substr(0, space)] = space == std::string::npos ? std::string() : line->substr(space + 1);
    }
    CHECK_EQ(scenario.wait(), std::optional<DWORD>(0));

    CHECK_EQ(report["no-console"], std::string("20"));
    REQUIRE(report["alloc"] == "1");
    CHECK_EQ(report["attached"], std::string("10"));
    const std::string screen = report["screen"];
    for (const char *line : {"|printf attached|", "|stderr attached|", "|cout attached|"})
        if (("|" + screen).find(line) == std::string::npos)
            fail(__FILE__, __LINE__, std::string("console lacks ") + line + ": " + show(screen));
    CHECK(screen.find("redirected") == std::string::npos);
    CHECK(screen.find("unattached") == std::string::npos);
    // Output the parent redirected stays in its pipe, in order.
    CHECK_EQ(report["redirected"], std::string("10 printf redirected|stderr redirected|cout redirected|"));
}
