// The single-instance lock across processes: a holder child keeps it and publishes a window; this
// process is the second start.
#include "harness.h"

#include "platform/win/single_instance_win.h"

#include <cstdio>
#include <string>
#include <thread>

using namespace wincheck;
namespace si = win_single_instance;

namespace {

constexpr UINT kCommand = WM_APP + 1;

HWND makeWindow(const wchar_t *className, const wchar_t *title)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = className;
    RegisterClassExW(&wc);
    return CreateWindowExW(0, className, title, WS_OVERLAPPEDWINDOW, 10, 10, 480, 540, nullptr, nullptr,
                           wc.hInstance, nullptr);
}

void reply(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string windowText(HWND window)
{
    char text[32];
    std::snprintf(text, sizeof text, "ready %llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
    return text;
}

HWND windowFrom(const std::optional<std::string> &line)
{
    if (!line || line->rfind("ready ", 0) != 0)
        return nullptr;
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoull(line->substr(6), nullptr, 16)));
}

bool waitUntil(const auto &condition, DWORD timeoutMs = 15000)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!condition()) {
        if (GetTickCount64() >= deadline)
            return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        Sleep(20);
    }
    return true;
}

} // namespace

// Holds the lock named args[0]; commands on standard input: publish, replace, hang, release, exit.
// Its window is minimised, so that activation has something to restore.
WINCHECK_CHILD(L"hold-lock")
{
    if (args.size() != 1)
        return 2;
    si::Lock lock;
    if (si::acquire(args[0], &lock) != si::Outcome::Acquired) {
        reply("not acquired");
        return 1;
    }
    reply("acquired");
    // Standard input is read on a thread: this one must keep handling window messages, as the
    // host's does.
    const DWORD mainThread = GetCurrentThreadId();
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE); // the queue exists before the thread posts
    std::thread([mainThread] {
        char line[64];
        while (std::fgets(line, sizeof line, stdin))
            PostThreadMessageW(mainThread, kCommand, 0, reinterpret_cast<LPARAM>(new std::string(line)));
        PostThreadMessageW(mainThread, kCommand, 0, reinterpret_cast<LPARAM>(new std::string("exit")));
    }).detach();

    HWND window = nullptr;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message != kCommand || msg.hwnd) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            continue;
        }
        std::string command = *reinterpret_cast<std::string *>(msg.lParam);
        delete reinterpret_cast<std::string *>(msg.lParam);
        while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
            command.pop_back();
        if (command == "publish" || command == "replace") {
            const HWND next = makeWindow(L"VeltaroWincheckFrame", L"Veltaro");
            ShowWindow(next, SW_SHOWMINNOACTIVE);
            if (!si::setWindow(&lock, next)) {
                reply("publish failed");
                continue;
            }
            if (window)
                DestroyWindow(window);
            window = next;
            reply(windowText(window));
        } else if (command == "hang") {
            reply("hanging");
            Sleep(4000); // no messages handled meanwhile, as in a hung first instance
        } else if (command == "release") {
            si::release(&lock);
            reply("released");
        } else if (command == "exit") {
            break;
        }
    }
    return 0;
}

WINCHECK_CASE("single_instance: a second start is refused while the lock is held, and finds only the holder's window")
{
    const std::wstring name = L"Local\\Veltaro.Wincheck.Lock." + std::to_wstring(GetCurrentProcessId());
    CHECK(si::findRunningInstanceWindow(name) == nullptr);
    CHECK(!si::activateRunningInstance(name));

    Child holder(L"hold-lock", {name});
    REQUIRE(holder.started());
    REQUIRE(holder.readLine() == std::optional<std::string>("acquired"));

    si::Lock second;
    CHECK(si::acquire(name, &second) == si::Outcome::AlreadyRunning);
    CHECK(second.mutex == nullptr && second.owner == nullptr);
    // Started while the first is still setting up: nothing to bring forward yet, and no harm.
    CHECK(si::findRunningInstanceWindow(name) == nullptr);

    // Windows of this process that look like the holder's: found by class or title alone, they
    // would be taken for it.
    const HWND lookalike = makeWindow(L"VeltaroWincheckDecoy", L"Veltaro");
    ShowWindow(lookalike, SW_SHOWNOACTIVATE);
    si::Lock decoyBefore;
    REQUIRE(si::setWindow(&decoyBefore, lookalike));

    REQUIRE(holder.send("publish"));
    const HWND window = windowFrom(holder.readLine());
    REQUIRE(window != nullptr);
    si::Lock decoyAfter;
    REQUIRE(si::setWindow(&decoyAfter, lookalike));

    CHECK(si::findRunningInstanceWindow(name) == window);
    CHECK(IsIconic(window));
    CHECK(si::activateRunningInstance(name));
    CHECK(waitUntil([window] { return !IsIconic(window); }));
    CHECK(IsWindowVisible(window));

    // A first instance that does not answer messages does not hold up the second start.
    ShowWindowAsync(window, SW_MINIMIZE);
    CHECK(waitUntil([window] { return IsIconic(window) != FALSE; }));
    REQUIRE(holder.send("hang"));
    CHECK(holder.readLine() == std::optional<std::string>("hanging"));
    const ULONGLONG before = GetTickCount64();
    CHECK(si::activateRunningInstance(name));
    const ULONGLONG took = GetTickCount64() - before;
    if (took > 2500)
        fail(__FILE__, __LINE__, "activating a hung first instance took " + std::to_string(took) + " ms");
    CHECK(waitUntil([window] { return !IsIconic(window); }));

    // The holder's toolkit may replace its native window; the lock then points at the new one.
    REQUIRE(holder.send("replace"));
    const HWND replaced = windowFrom(holder.readLine());
    REQUIRE(replaced != nullptr);
    CHECK(si::findRunningInstanceWindow(name) == replaced);

    REQUIRE(holder.send("release"));
    CHECK(holder.readLine() == std::optional<std::string>("released"));
    CHECK(si::findRunningInstanceWindow(name) == nullptr);
    si::Lock third;
    CHECK(si::acquire(name, &third) == si::Outcome::Acquired);
    si::release(&third);
    CHECK(third.mutex == nullptr);

    REQUIRE(holder.send("exit"));
    CHECK_EQ(holder.wait(), std::optional<DWORD>(0));
    si::release(&decoyBefore);
    si::release(&decoyAfter);
    DestroyWindow(lookalike);
}

WINCHECK_CASE("single_instance: a holder that dies without releasing leaves the lock free")
{
    const std::wstring name = L"Local\\Veltaro.Wincheck.Crashed." + std::to_wstring(GetCurrentProcessId());
    Child holder(L"hold-lock", {name});
    REQUIRE(holder.started());
    REQUIRE(holder.readLine() == std::optional<std::string>("acquired"));
    si::Lock lock;
    CHECK(si::acquire(name, &lock) == si::Outcome::AlreadyRunning);

    TerminateProcess(holder.handle(), 3);
    REQUIRE(holder.wait().has_value());
    CHECK(si::acquire(name, &lock) == si::Outcome::Acquired);
    CHECK(si::findRunningInstanceWindow(name) == nullptr);
    si::release(&lock);
}
