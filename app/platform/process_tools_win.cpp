#ifdef _WIN32

#include "platform/process_tools.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>
#include <sstream>

namespace process_tools {
namespace {

std::wstring widen(const std::string &text)
{
    if (text.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Console tools write in the system code page.
std::string fromSystemCodePage(const std::string &bytes)
{
    if (bytes.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return narrow(wide);
}

std::wstring quoteArgument(const std::wstring &arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// The current environment block with PATH replaced; empty when `path` is empty (inherit as is).
std::wstring environmentWithPath(const std::wstring &path)
{
    std::wstring block;
    if (path.empty())
        return block;
    wchar_t *env = ::GetEnvironmentStringsW();
    if (!env)
        return block;
    for (const wchar_t *p = env; *p; p += std::wcslen(p) + 1) {
        const std::wstring entry(p);
        if (_wcsnicmp(entry.c_str(), L"PATH=", 5) == 0)
            continue;
        block += entry;
        block.push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(env);
    block += L"PATH=" + path;
    block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

struct Captured {
    bool ran = false;
    DWORD exitCode = 1;
    std::string output;
};

// A system tool answers within a second; one that has not after this is hung, and is ended.
constexpr ULONGLONG kCommandLimitMs = 5000;
// More than any query here prints; the rest is dropped.
constexpr size_t kOutputCap = 1024 * 1024;

// See runCommand.
Captured runCapture(const std::wstring &program, const std::vector<std::wstring> &args,
                    const std::wstring &pathOverride = {}, ULONGLONG limitMs = kCommandLimitMs)
{
    Captured result;
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &sa, 0))
        return result;
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    std::wstring commandLine = quoteArgument(program);
    for (const auto &arg : args)
        commandLine += L" " + quoteArgument(arg);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = nullptr;
    PROCESS_INFORMATION pi{};
    std::wstring env = environmentWithPath(pathOverride);
    const BOOL started = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                                          env.empty() ? nullptr : env.data(), nullptr, &si, &pi);
    ::CloseHandle(writeEnd);
    if (!started) {
        ::CloseHandle(readEnd);
        return result;
    }
    const ULONGLONG deadline = ::GetTickCount64() + limitMs;
    std::string bytes;
    char buffer[4096];
    bool exited = false;
    bool hung = false;
    for (;;) {
        DWORD available = 0;
        const bool open = ::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) != 0;
        if (open && available > 0) {
            DWORD got = 0;
            if (!::ReadFile(readEnd, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr))
                break;
            if (bytes.size() < kOutputCap)
                bytes.append(buffer, std::min<size_t>(got, kOutputCap - bytes.size()));
            continue;
        }
        if (exited)
            break; // and drained
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) {
            hung = true;
            break;
        }
        // Every writer gone: only the program's end is left to wait for.
        const DWORD slice = open ? 10 : static_cast<DWORD>(deadline - now);
        exited = ::WaitForSingleObject(pi.hProcess, slice) == WAIT_OBJECT_0;
    }
    ::CloseHandle(readEnd);
    if (hung || !exited) {
        ::TerminateProcess(pi.hProcess, 1);
        ::WaitForSingleObject(pi.hProcess, 1000);
    } else {
        ::GetExitCodeProcess(pi.hProcess, &result.exitCode);
        result.ran = true;
        result.output = fromSystemCodePage(bytes);
    }
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
    return result;
}

bool fileExists(const std::wstring &path)
{
    const DWORD attrs = ::GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::string trim(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

long currentProcessId()
{
    return static_cast<long>(::GetCurrentProcessId());
}

std::optional<CommandResult> runCommand(const std::string &program, const std::vector<std::string> &args,
                                        std::chrono::milliseconds limit)
{
    std::vector<std::wstring> wide;
    for (const auto &arg : args)
        wide.push_back(widen(arg));
    const Captured result = runCapture(widen(program), wide, {}, static_cast<ULONGLONG>(std::max<long long>(0, limit.count())));
    if (!result.ran)
        return std::nullopt;
    return CommandResult{static_cast<int>(result.exitCode), result.output};
}

// From the system's TCP tables: netstat's words are translated on some display languages. Owner 0
// is what wine gives for every listener, and what we give when the table cannot be read.
std::vector<long> pidsListeningOnPort(int port)
{
    std::vector<long> pids;
    const auto add = [&pids](DWORD pid) {
        for (long known : pids)
            if (known == static_cast<long>(pid))
                return;
        pids.push_back(static_cast<long>(pid));
    };
    // The port is in network byte order in the low 16 bits.
    const auto portOf = [](DWORD value) { return static_cast<int>(((value & 0xFF) << 8) | ((value >> 8) & 0xFF)); };
    for (const ULONG family : {ULONG(AF_INET), ULONG(AF_INET6)}) {
        std::vector<unsigned char> buffer(16 * 1024);
        DWORD size = static_cast<DWORD>(buffer.size());
        DWORD rc = ERROR_INSUFFICIENT_BUFFER;
        for (int attempt = 0; attempt < 4 && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
            buffer.resize(size);
            rc = ::GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
        }
        if (rc == ERROR_NOT_SUPPORTED)
            continue; // no such family here, so nobody listens on it
        if (rc != NO_ERROR) {
            add(0); // not known to be nobody
            continue;
        }
        if (family == AF_INET) {
            const auto *table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(buffer.data());
            for (DWORD i = 0; i < table->dwNumEntries; ++i)
                if (portOf(table->table[i].dwLocalPort) == port)
                    add(table->table[i].dwOwningPid);
        } else {
            const auto *table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID *>(buffer.data());
            for (DWORD i = 0; i < table->dwNumEntries; ++i)
                if (portOf(table->table[i].dwLocalPort) == port)
                    add(table->table[i].dwOwningPid);
        }
    }
    return pids;
}

namespace {

std::optional<ULONGLONG> creationTime(long pid)
{
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    const BOOL ok = ::GetProcessTimes(process, &created, &exited, &kernel, &user);
    ::CloseHandle(process);
    if (!ok)
        return std::nullopt;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

} // namespace

std::optional<long> parentProcessId(long pid)
{
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return std::nullopt;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    std::optional<long> parent;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (static_cast<long>(entry.th32ProcessID) == pid) {
            parent = static_cast<long>(entry.th32ParentProcessID);
            break;
        }
    }
    ::CloseHandle(snapshot);
    // Windows keeps the id of a parent that has ended, and hands that id to new processes: a
    // "parent" younger than its child is someone else, and the real one is gone.
    if (parent && *parent != pid) {
        const auto child = creationTime(pid);
        const auto elder = creationTime(*parent);
        if (!child || !elder || *elder > *child)
            return std::nullopt;
    }
    return parent;
}

// A system tool by its full path in the system folder, or none: a bare name would also find a
// program planted in the app's folder or the working folder, and this app may run elevated.
std::optional<std::wstring> systemTool(const wchar_t *name)
{
    wchar_t dir[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return std::nullopt;
    const std::wstring path = std::wstring(dir, n) + L"\\" + name;
    if (!fileExists(path))
        return std::nullopt;
    return path;
}

bool forceKill(long pid, bool withChildren)
{
    if (isSystemProcessId(pid))
        return false;
    const auto taskkill = systemTool(L"taskkill.exe");
    if (!taskkill)
        return false;
    std::vector<std::wstring> args = {L"/PID", std::to_wstring(pid)};
    if (withChildren)
        args.push_back(L"/T"); // the agent may have been started through cmd.exe
    args.push_back(L"/F");
    const Captured result = runCapture(*taskkill, args);
    return result.ran && result.exitCode == 0;
}

std::vector<std::string> registryPathQueryOutputs()
{
    std::vector<std::string> outputs;
    const std::vector<std::wstring> keys = {
        L"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
        L"HKCU\\Environment",
    };
    const auto reg = systemTool(L"reg.exe");
    if (!reg)
        return outputs;
    for (const auto &key : keys) {
        const Captured result = runCapture(*reg, {L"query", key, L"/v", L"Path"});
        if (result.ran && result.exitCode == 0)
            outputs.push_back(result.output);
    }
    return outputs;
}

std::optional<std::string> locateExecutable(const std::string &name, const std::vector<std::string> &pathDirs)
{
    const auto where = systemTool(L"where.exe");
    if (!where)
        return std::nullopt;

    std::wstring joined;
    for (const auto &dir : pathDirs) {
        if (!joined.empty())
            joined += L";";
        joined += widen(dir);
    }
    const Captured result = runCapture(*where, {widen(name)}, joined);
    if (!result.ran || result.exitCode != 0 || trim(result.output).empty())
        return std::nullopt;
    std::istringstream in(result.output);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty())
            continue;
        if (fileExists(widen(line)))
            return line;
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace process_tools

#endif
