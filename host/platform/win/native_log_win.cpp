#include "native_log_win.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace win_native_log {
namespace {

constexpr wchar_t kFileName[] = L"native_startup.log";

int putText(char *out, int pos, int last, const char *text, int length)
{
    for (int i = 0; i < length && pos < last; ++i)
        out[pos++] = text[i];
    return pos;
}

int putNumber(char *out, int pos, int last, unsigned value, int width)
{
    char digits[10];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value && n < 10);
    while (n < width && n < 10)
        digits[n++] = '0';
    while (n > 0 && pos < last)
        out[pos++] = digits[--n];
    return pos;
}

std::string toUtf8(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

bool isFolder(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring parentOf(const std::wstring &path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool appendLine(const std::wstring &path, const std::string &line)
{
    if (path.empty() || !ensureFolder(parentOf(path)))
        return false;
    return appendBytes(path.c_str(), line.data(), DWORD(line.size()));
}

} // namespace

std::wstring executableDirectory()
{
    // The full path has no fixed limit; grow the buffer until the answer is not cut.
    std::wstring path(128, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() >= 32768)
            return {};
        path.resize(path.size() * 2);
    }
    return parentOf(path);
}

std::wstring primaryTarget()
{
    const std::wstring folder = executableDirectory();
    return folder.empty() ? std::wstring() : folder + L'\\' + kFileName;
}

std::wstring fallbackTarget()
{
    PWSTR folder = nullptr;
    std::wstring path;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)) && folder && folder[0])
        path = std::wstring(folder) + L"\\Quorvex\\Installation\\logs\\" + kFileName;
    CoTaskMemFree(folder);
    return path;
}

int formatLine(char *out, int capacity, std::string_view utf8Message)
{
    if (!out || capacity < 3)
        return 0;
    SYSTEMTIME t;
    GetLocalTime(&t);
    const int last = capacity - 3; // room for "\r\n" and the terminator
    int pos = putText(out, 0, last, "[", 1);
    pos = putNumber(out, pos, last, t.wYear, 4);
    pos = putText(out, pos, last, "-", 1);
    pos = putNumber(out, pos, last, t.wMonth, 2);
    pos = putText(out, pos, last, "-", 1);
    pos = putNumber(out, pos, last, t.wDay, 2);
    pos = putText(out, pos, last, " ", 1);
    pos = putNumber(out, pos, last, t.wHour, 2);
    pos = putText(out, pos, last, ":", 1);
    pos = putNumber(out, pos, last, t.wMinute, 2);
    pos = putText(out, pos, last, ":", 1);
    pos = putNumber(out, pos, last, t.wSecond, 2);
    pos = putText(out, pos, last, ".", 1);
    pos = putNumber(out, pos, last, t.wMilliseconds, 3);
    pos = putText(out, pos, last, "] ", 2);
    pos = putText(out, pos, last, utf8Message.data(), int(utf8Message.size()));
    out[pos++] = '\r';
    out[pos++] = '\n';
    out[pos] = '\0';
    return pos;
}

bool appendBytes(const wchar_t *path, const char *bytes, unsigned long length)
{
    if (!path || !path[0])
        return false;
    // Shared both ways: a log viewer may hold the file open, and a crash may write while it is.
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes, length, &written, nullptr);
    const BOOL flushed = FlushFileBuffers(file);
    CloseHandle(file);
    return ok && flushed && written == length;
}

bool ensureFolder(const std::wstring &folder)
{
    if (folder.empty())
        return false;
    if (isFolder(folder))
        return true;
    const std::wstring parent = parentOf(folder);
    if (parent.empty() || parent == folder || !ensureFolder(parent))
        return false;
    return CreateDirectoryW(folder.c_str(), nullptr) || isFolder(folder);
}

void write(std::string_view utf8Message)
{
    try {
        std::string line(utf8Message.size() + 32, '\0');
        line.resize(size_t(formatLine(line.data(), int(line.size()), utf8Message)));
        if (!appendLine(primaryTarget(), line))
            appendLine(fallbackTarget(), line);
    } catch (...) {
        // Out of memory: the line is lost, the caller goes on.
    }
}

void write(const std::wstring &message)
{
    try {
        write(std::string_view(toUtf8(message)));
    } catch (...) {
    }
}

} // namespace win_native_log
