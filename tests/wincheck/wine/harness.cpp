#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <map>

namespace wincheck {
namespace {

struct Case {
    std::string name;
    CaseFunction run;
};

std::vector<Case> &cases()
{
    static std::vector<Case> list;
    return list;
}

std::map<std::wstring, ChildFunction> &children()
{
    static std::map<std::wstring, ChildFunction> table;
    return table;
}

std::vector<std::string> g_failures;
std::vector<std::string> g_notes;
std::map<std::wstring, std::wstring> g_options;

std::wstring quote(const std::wstring &arg)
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
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

} // namespace

CaseRegistrar::CaseRegistrar(const char *name, CaseFunction run) { cases().push_back({name, run}); }

ChildRegistrar::ChildRegistrar(const wchar_t *mode, ChildFunction run) { children()[mode] = run; }

void fail(const char *file, int line, const std::string &message)
{
    const char *base = std::max(std::strrchr(file, '/'), std::strrchr(file, '\\'));
    g_failures.push_back(std::string(base ? base + 1 : file) + ":" + std::to_string(line) + ": " + message);
}

void note(const std::string &message) { g_notes.push_back(message); }

std::string show(const std::wstring &value) { return "\"" + narrow(value) + "\""; }
std::string show(const std::string &value) { return "\"" + value + "\""; }
std::string show(const char *value) { return value ? show(std::string(value)) : std::string("(null)"); }

std::string narrow(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring widen(const std::string &text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool underWine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::wstring runFolder()
{
    static const std::wstring folder = [] {
        wchar_t temp[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
        std::wstring path = std::wstring(temp, n) + L"veltaro-wincheck-" + std::to_wstring(GetCurrentProcessId());
        removeTree(path);
        CreateDirectoryW(path.c_str(), nullptr);
        return path;
    }();
    return folder;
}

std::wstring newFolder(const std::wstring &name)
{
    const std::wstring path = runFolder() + L"\\" + name;
    removeTree(path);
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

bool writeFile(const std::wstring &path, const std::string &bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

std::optional<std::string> readFile(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

bool isFolder(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool removeTree(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        return DeleteFileW(path.c_str());
    }
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name != L"." && name != L"..")
                removeTree(path + L"\\" + name);
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    return RemoveDirectoryW(path.c_str());
}

std::wstring selfPath()
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    return path;
}

Child::Child(const std::wstring &mode, const std::vector<std::wstring> &args, const ChildOptions &options)
{
    const std::wstring program = options.program.empty() ? selfPath() : options.program;
    std::wstring commandLine = quote(program);
    if (!mode.empty())
        commandLine += L" --child " + quote(mode);
    for (const auto &arg : args)
        commandLine += L" " + quote(arg);

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childIn = nullptr;
    HANDLE childOut = nullptr;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (options.pipes) {
        if (!CreatePipe(&childIn, &m_in, &inherit, 0) || !CreatePipe(&m_out, &childOut, &inherit, 0))
            return;
        SetHandleInformation(m_in, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(m_out, HANDLE_FLAG_INHERIT, 0);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = childIn;
        si.hStdOutput = childOut;
        si.hStdError = childOut;
    }
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, options.pipes,
                                   options.detached ? DETACHED_PROCESS : 0, nullptr,
                                   options.workingFolder.empty() ? nullptr : options.workingFolder.c_str(), &si, &pi);
    if (childIn)
        CloseHandle(childIn);
    if (childOut)
        CloseHandle(childOut);
    if (!ok)
        return;
    CloseHandle(pi.hThread);
    m_process = pi.hProcess;
    m_pid = pi.dwProcessId;
}

Child::~Child()
{
    if (m_process) {
        if (running()) {
            TerminateProcess(m_process, 99);
            WaitForSingleObject(m_process, 5000);
        }
        CloseHandle(m_process);
    }
    if (m_in)
        CloseHandle(m_in);
    if (m_out)
        CloseHandle(m_out);
}

bool Child::fill(DWORD timeoutMs)
{
    if (!m_out || m_ended)
        return false;
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(m_out, nullptr, 0, nullptr, &available, nullptr)) {
            m_ended = true;
            return false;
        }
        if (available > 0) {
            std::string chunk(available, '\0');
            DWORD got = 0;
            if (!ReadFile(m_out, chunk.data(), available, &got, nullptr)) {
                m_ended = true;
                return false;
            }
            m_buffer.append(chunk.data(), got);
            return true;
        }
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(10);
    }
}

std::optional<std::string> Child::readLine(DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        const size_t end = m_buffer.find('\n');
        if (end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline || !fill(DWORD(deadline - now)))
            return std::nullopt;
    }
}

std::string Child::readAll(DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (ULONGLONG now = GetTickCount64(); now < deadline; now = GetTickCount64())
        if (!fill(DWORD(deadline - now)) && m_ended)
            break;
    std::string all;
    all.swap(m_buffer);
    return all;
}

bool Child::send(const std::string &line)
{
    if (!m_in)
        return false;
    const std::string bytes = line + "\n";
    DWORD written = 0;
    return WriteFile(m_in, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
}

std::optional<DWORD> Child::wait(DWORD timeoutMs)
{
    if (!m_process || WaitForSingleObject(m_process, timeoutMs) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(m_process, &code);
    return code;
}

bool Child::running() const { return m_process && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT; }

ScopedRegistryValue::ScopedRegistryValue(HKEY root, const std::wstring &key, const std::wstring &name)
    : m_root(root), m_key(key), m_name(name)
{
    HKEY handle = nullptr;
    m_keyExisted = RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) == ERROR_SUCCESS;
    if (!m_keyExisted)
        return;
    DWORD size = 0;
    if (RegQueryValueExW(handle, name.c_str(), nullptr, &m_type, nullptr, &size) == ERROR_SUCCESS) {
        m_data.resize(size);
        m_valueExisted =
            RegQueryValueExW(handle, name.c_str(), nullptr, &m_type, m_data.data(), &size) == ERROR_SUCCESS;
    }
    RegCloseKey(handle);
}

ScopedRegistryValue::~ScopedRegistryValue()
{
    if (m_valueExisted) {
        RegSetKeyValueW(m_root, m_key.c_str(), m_name.c_str(), m_type, m_data.data(), DWORD(m_data.size()));
        return;
    }
    remove();
    if (!m_keyExisted)
        RegDeleteKeyW(m_root, m_key.c_str());
}

bool ScopedRegistryValue::setDword(DWORD value)
{
    return RegSetKeyValueW(m_root, m_key.c_str(), m_name.c_str(), REG_DWORD, &value, sizeof value) == ERROR_SUCCESS;
}

bool ScopedRegistryValue::setString(const std::wstring &value, DWORD type)
{
    return RegSetKeyValueW(m_root, m_key.c_str(), m_name.c_str(), type, value.c_str(),
                           DWORD((value.size() + 1) * sizeof(wchar_t)))
        == ERROR_SUCCESS;
}

bool ScopedRegistryValue::remove()
{
    const LSTATUS status = RegDeleteKeyValueW(m_root, m_key.c_str(), m_name.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

ScopedEnvironment::ScopedEnvironment(const std::wstring &name, const std::optional<std::wstring> &value) : m_name(name)
{
    const DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (n > 0) {
        std::wstring old(n, L'\0');
        old.resize(GetEnvironmentVariableW(name.c_str(), old.data(), n));
        m_old = old;
    }
    SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
}

ScopedEnvironment::~ScopedEnvironment() { SetEnvironmentVariableW(m_name.c_str(), m_old ? m_old->c_str() : nullptr); }

std::optional<std::wstring> option(const std::wstring &name)
{
    const auto it = g_options.find(name);
    return it == g_options.end() ? std::nullopt : std::optional<std::wstring>(it->second);
}

int runChild(const std::vector<std::wstring> &args)
{
    const auto it = children().find(args[2]);
    if (it == children().end()) {
        std::fprintf(stderr, "unknown child mode %s\n", narrow(args[2]).c_str());
        return 2;
    }
    return it->second(std::vector<std::wstring>(args.begin() + 3, args.end()));
}

int runCases(const std::vector<std::wstring> &args)
{
    for (size_t i = 1; i + 1 < args.size(); i += 2)
        g_options[args[i]] = args[i + 1];
    const std::string only = narrow(option(L"--only").value_or(L""));
    auto list = cases();
    std::sort(list.begin(), list.end(), [](const Case &a, const Case &b) { return a.name < b.name; });
    int failed = 0;
    int ran = 0;
    for (const Case &c : list) {
        if (!only.empty() && c.name.find(only) == std::string::npos)
            continue;
        ++ran;
        g_failures.clear();
        g_notes.clear();
        const ULONGLONG start = GetTickCount64();
        c.run();
        const ULONGLONG ms = GetTickCount64() - start;
        std::printf("%s %s (%llu ms)\n", g_failures.empty() ? "ok  " : "FAIL", c.name.c_str(), ms);
        for (const auto &n : g_notes)
            std::printf("       note: %s\n", n.c_str());
        for (const auto &f : g_failures)
            std::printf("       %s\n", f.c_str());
        std::fflush(stdout);
        if (!g_failures.empty())
            ++failed;
    }
    removeTree(runFolder());
    std::printf("%d of %d cases failed\n", failed, ran);
    return failed == 0 && ran > 0 ? 0 : 1;
}

} // namespace wincheck

int wmain(int argc, wchar_t **argv)
{
    // A crash must end a child at once, not wait on an error dialog or a debugger.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    std::vector<std::wstring> args(argv, argv + argc);
    // A copy named like a system tool stands in for it (see process_tools_test.cpp).
    std::wstring name = args[0].substr(args[0].find_last_of(L"\\/") + 1);
    std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) { return wchar_t(std::towlower(c)); });
    if (name == L"where.exe") {
        std::vector<std::wstring> whereArgs = {L"", L"--child", L"where"};
        whereArgs.insert(whereArgs.end(), args.begin() + 1, args.end());
        return wincheck::runChild(whereArgs);
    }
    if (args.size() >= 3 && args[1] == L"--child")
        return wincheck::runChild(args);
    return wincheck::runCases(args);
}
