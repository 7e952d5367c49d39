// The native startup log as tavrel.exe writes it before Qt is up: beside the executable, in
// order, appended; the local application data folder when the executable's folder refuses.
#include "harness.h"
#include "log_lines.h"

#include "platform/win/native_log_win.h"

#include <algorithm>
#include <cstdio>

using namespace wincheck;

namespace {

const std::wstring kLogName = L"native_startup.log";

std::wstring installCopy(const std::wstring &folder)
{
    const std::wstring exe = folder + L"\\tavrel.exe";
    CopyFileW(selfPath().c_str(), exe.c_str(), FALSE);
    return exe;
}

uint64_t fileSize(const std::wstring &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

} // namespace

// Writes each argument as one native log line, after printing where the first target is.
WINCHECK_CHILD(L"write-log")
{
    std::printf("%s\n", narrow(win_native_log::primaryTarget()).c_str());
    std::fflush(stdout);
    for (const auto &message : args)
        win_native_log::write(message);
    return 0;
}

WINCHECK_CASE("native_log: lines go beside the executable, in order, appended run after run")
{
    // Longer than the first buffer the executable's path is read into, with spaces and
    // non-ASCII letters, and not the working folder of the run.
    const std::wstring folder = newFolder(L"Program Files (x86) Quorvex 安装目录 with a folder name long enough that "
                                          L"the module path does not fit in the first read");
    REQUIRE(folder.size() > 128);
    const std::wstring exe = installCopy(folder);
    const std::wstring log = folder + L"\\" + kLogName;
    const std::wstring fallback = win_native_log::fallbackTarget();
    const uint64_t fallbackBefore = fileSize(fallback);
    const std::vector<std::wstring> messages = {L"wWinMain begin", L"Engine project created",
                                                L"GpuPreference set to LowPowerPreference", L"窗口 ünïcode ✓"};

    for (int run = 0; run < 2; ++run) {
        ChildOptions options;
        options.program = exe;
        options.workingFolder = runFolder();
        Child child(L"write-log", messages, options);
        REQUIRE(child.started());
        CHECK_EQ(child.readLine(), std::optional<std::string>(narrow(log)));
        CHECK_EQ(child.wait(), std::optional<DWORD>(0));
    }

    const auto bytes = readFile(log);
    REQUIRE(bytes.has_value());
    const auto parsed = parseLogLines(*bytes);
    REQUIRE(parsed.has_value());
    std::vector<std::string> expected;
    for (int run = 0; run < 2; ++run)
        for (const auto &m : messages)
            expected.push_back(narrow(m));
    CHECK_EQ(parsed->messages, expected);
    CHECK(std::is_sorted(parsed->stamps.begin(), parsed->stamps.end()));
    CHECK_EQ(fileSize(fallback), fallbackBefore);
    CHECK_EQ(GetFileAttributesW((runFolder() + L"\\" + kLogName).c_str()), INVALID_FILE_ATTRIBUTES);
}

WINCHECK_CASE("native_log: a folder that refuses the file sends the line to local application data")
{
    const std::wstring folder = newFolder(L"refusing install");
    const std::wstring exe = installCopy(folder);
    // The name is taken by a folder, so the file cannot be opened there, as in a folder the
    // user may not write to (wine runs as a user every file permission lets through).
    REQUIRE(CreateDirectoryW((folder + L"\\" + kLogName).c_str(), nullptr));
    const std::wstring fallback = win_native_log::fallbackTarget();
    REQUIRE(!fallback.empty());
    CHECK(fallback.find(L"\\Quorvex\\Installation\\logs\\native_startup.log") != std::wstring::npos);
    const std::string marker = "moved to the fallback " + std::to_string(GetTickCount64());

    ChildOptions options;
    options.program = exe;
    Child child(L"write-log", {widen(marker)}, options);
    REQUIRE(child.started());
    CHECK_EQ(child.wait(), std::optional<DWORD>(0));

    const auto bytes = readFile(fallback);
    REQUIRE(bytes.has_value());
    const auto parsed = parseLogLines(*bytes);
    REQUIRE(parsed.has_value());
    REQUIRE(!parsed->messages.empty());
    CHECK_EQ(parsed->messages.back(), marker);
    CHECK(isFolder(folder + L"\\" + kLogName));
}

WINCHECK_CASE("native_log: appending while others hold the file, and making its folders")
{
    const std::wstring folder = newFolder(L"sharing");
    const std::wstring path = folder + L"\\" + kLogName;
    REQUIRE(win_native_log::appendBytes(path.c_str(), "one\r\n", 5));

    struct Holder {
        const char *name;
        DWORD access;
        DWORD share;
        bool appendSucceeds;
    };
    const Holder holders[] = {
        {"a viewer reading, sharing both ways", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {"another writer, sharing both ways", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {"a holder that shares nothing", GENERIC_READ, 0, false},
    };
    std::string expected = "one\r\n";
    for (const Holder &h : holders) {
        HANDLE held = CreateFileW(path.c_str(), h.access, h.share, nullptr, OPEN_EXISTING, 0, nullptr);
        REQUIRE(held != INVALID_HANDLE_VALUE);
        const std::string line = std::string(h.name) + "\r\n";
        const bool appended = win_native_log::appendBytes(path.c_str(), line.data(), DWORD(line.size()));
        CloseHandle(held);
        if (appended != h.appendSucceeds)
            fail(__FILE__, __LINE__, std::string("append with ") + h.name + (appended ? " succeeded" : " failed"));
        if (appended)
            expected += line;
    }
    CHECK_EQ(readFile(path), std::optional<std::string>(expected));

    struct FolderCase {
        const char *name;
        std::wstring path;
        bool created;
    };
    REQUIRE(writeFile(folder + L"\\a file", "x"));
    const FolderCase folders[] = {
        {"three missing levels", folder + L"\\logs\\deeper\\deepest", true},
        {"an existing folder", folder, true},
        {"below a file", folder + L"\\a file\\logs", false},
        {"no path", L"", false},
    };
    for (const FolderCase &c : folders) {
        const bool made = win_native_log::ensureFolder(c.path);
        if (made != c.created || (c.created && !isFolder(c.path)))
            fail(__FILE__, __LINE__, std::string("ensureFolder, ") + c.name + (made ? ": made" : ": not made"));
    }
}
