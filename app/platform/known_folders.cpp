#include "platform/known_folders.h"

#ifdef Q_OS_WIN
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#endif

namespace platform {

#ifdef Q_OS_WIN
namespace {

QString knownFolder(REFKNOWNFOLDERID id, const wchar_t *fallback)
{
    PWSTR path = nullptr;
    QString out;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path)) && path)
        out = QString::fromWCharArray(path);
    ::CoTaskMemFree(path);
    return out.isEmpty() ? QString::fromWCharArray(fallback) : out;
}

} // namespace

QString programFilesFolder() { return knownFolder(FOLDERID_ProgramFiles, L"C:\\Program Files"); }

QString programFilesX86Folder() { return knownFolder(FOLDERID_ProgramFilesX86, L"C:\\Program Files (x86)"); }

QString commandShell()
{
    wchar_t dir[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    const QString system = (n == 0 || n >= MAX_PATH) ? QStringLiteral("C:\\Windows\\System32")
                                                     : QString::fromWCharArray(dir, int(n));
    return system + QStringLiteral("\\cmd.exe");
}
#else
QString programFilesFolder() { return {}; }

QString programFilesX86Folder() { return {}; }

QString commandShell() { return QStringLiteral("/bin/sh"); }
#endif

} // namespace platform
