#include "services/update_service_folders.h"

#include <QDir>

#ifdef Q_OS_WIN
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <memory>
#endif

namespace update_folders {

#ifdef Q_OS_WIN

namespace {

// Owner: administrators. Protected list (nothing inherited from above): full control for SYSTEM
// and administrators, read and execute for users; folders pass it on to what is made inside.
const wchar_t kFolderSddl[] = L"O:BAG:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

struct LocalFreeDeleter {
    void operator()(void *p) const { LocalFree(p); }
};
using LocalPtr = std::unique_ptr<void, LocalFreeDeleter>;

QString lastErrorText(const char *what, DWORD code)
{
    return QStringLiteral("%1 failed (error %2)").arg(QLatin1String(what)).arg(code);
}

bool isAdministratorsOrSystem(PSID sid)
{
    return sid && (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid));
}

// Any right that changes the object or its security.
constexpr ACCESS_MASK kChanging = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES
    | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

} // namespace

QString elevatedPendingFolder()
{
    PWSTR raw = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &raw)) || !raw) {
        CoTaskMemFree(raw);
        return {};
    }
    const QString programData = QDir::fromNativeSeparators(QString::fromWCharArray(raw));
    CoTaskMemFree(raw);
    return programData + QStringLiteral("/" VELTARO_COMPANY_NAME "/" VELTARO_PRODUCT_NAME "/updates/downloads");
}

bool accessListsAreReadable()
{
    static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return !wine;
}

bool makeElevatedOnly(const QString &folder, QString *error)
{
    PWSTR raw = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &raw)) || !raw) {
        CoTaskMemFree(raw);
        *error = QStringLiteral("no program data folder");
        return false;
    }
    const QString root = QDir::cleanPath(QDir::fromNativeSeparators(QString::fromWCharArray(raw)));
    CoTaskMemFree(raw);
    const QString target = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    if (!target.startsWith(root + QLatin1Char('/'), Qt::CaseInsensitive)) {
        *error = QStringLiteral("%1 is not inside %2").arg(target, root);
        return false;
    }

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kFolderSddl, SDDL_REVISION_1, &descriptor, nullptr)) {
        *error = lastErrorText("ConvertStringSecurityDescriptorToSecurityDescriptor", GetLastError());
        return false;
    }
    const LocalPtr hold(descriptor);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};

    // Each level below the program data folder, top down: a user may make folders there, so one
    // that exists already may be someone else's and is given our owner and list again.
    const QStringList parts = target.mid(root.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path = root;
    for (const QString &part : parts) {
        path += QLatin1Char('/') + part;
        const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
        if (CreateDirectoryW(native.c_str(), &attributes))
            continue;
        const DWORD created = GetLastError();
        if (created != ERROR_ALREADY_EXISTS) {
            *error = lastErrorText("CreateDirectory", created) + QStringLiteral(": ") + path;
            return false;
        }
        const DWORD set = SetNamedSecurityInfoW(const_cast<LPWSTR>(native.c_str()), SE_FILE_OBJECT,
                                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION
                                                    | PROTECTED_DACL_SECURITY_INFORMATION,
                                                owner, nullptr, dacl, nullptr);
        if (set != ERROR_SUCCESS) {
            *error = lastErrorText("SetNamedSecurityInfo", set) + QStringLiteral(": ") + path;
            return false;
        }
    }
    return true;
}

bool giveToAdministrators(const QString &file, QString *error)
{
    PSID administrators = nullptr;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &administrators)) {
        *error = lastErrorText("AllocateAndInitializeSid", GetLastError());
        return false;
    }
    const std::wstring native = QDir::toNativeSeparators(file).toStdWString();
    const DWORD set = SetNamedSecurityInfoW(const_cast<LPWSTR>(native.c_str()), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION, administrators, nullptr, nullptr, nullptr);
    FreeSid(administrators);
    if (set != ERROR_SUCCESS) {
        *error = lastErrorText("SetNamedSecurityInfo", set) + QStringLiteral(": ") + file;
        return false;
    }
    return true;
}

bool isElevatedOnly(const QString &path, QString *why)
{
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD got = GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                            &dacl, nullptr, &descriptor);
    if (got != ERROR_SUCCESS) {
        *why = lastErrorText("GetNamedSecurityInfo", got);
        return false;
    }
    const LocalPtr hold(descriptor);
    if (!isAdministratorsOrSystem(owner)) {
        *why = QStringLiteral("owned by neither administrators nor SYSTEM");
        return false;
    }
    if (!dacl) {
        *why = QStringLiteral("no access list: everyone may write");
        return false;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            continue;
        // Entries only passed on count too: they are what a file made inside would get.
        const auto *header = static_cast<const ACE_HEADER *>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            // Denials take rights away; any other allowing kind is more than this folder needs.
            if (header->AceType == ACCESS_DENIED_ACE_TYPE)
                continue;
            *why = QStringLiteral("an access entry of kind %1").arg(header->AceType);
            return false;
        }
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
        PSID sid = const_cast<DWORD *>(&allowed->SidStart);
        if ((allowed->Mask & kChanging) && !isAdministratorsOrSystem(sid)) {
            LPWSTR text = nullptr;
            ConvertSidToStringSidW(sid, &text);
            *why = QStringLiteral("write access for %1").arg(text ? QString::fromWCharArray(text) : QStringLiteral("?"));
            LocalFree(text);
            return false;
        }
    }
    return true;
}

#else

QString elevatedPendingFolder() { return {}; }

bool accessListsAreReadable() { return true; }

bool makeElevatedOnly(const QString &folder, QString *error)
{
    if (QDir().mkpath(folder))
        return true;
    *error = QStringLiteral("cannot create ") + folder;
    return false;
}

bool giveToAdministrators(const QString &, QString *) { return true; }

bool isElevatedOnly(const QString &, QString *) { return true; }

#endif

} // namespace update_folders
