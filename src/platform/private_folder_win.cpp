#include "platform/private_folder.h"

#include <QDir>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h: they rely on its types.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The SID of the user this process runs as.
std::vector<BYTE> currentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    std::vector<BYTE> sid;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const PSID user = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
        sid.assign(static_cast<BYTE *>(user), static_cast<BYTE *>(user) + GetLengthSid(user));
    }
    CloseHandle(token);
    return sid;
}

std::wstring nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// Who may hold or open the folder besides the user: the system itself and
// the administrators, as root on Linux (and as Windows' own temporary folders
// allow).
bool isUserOrSystem(PSID sid, const std::vector<BYTE> &user)
{
    return EqualSid(sid, const_cast<BYTE *>(user.data())) || IsWellKnownSid(sid, WinLocalSystemSid)
        || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

QString windowsError(DWORD code)
{
    return QStringLiteral("erreur Windows %1").arg(code);
}

} // namespace

bool PrivateFolder::isPrivate(const QString &path)
{
    const std::wstring native = nativePath(path);
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)
        || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    std::vector<BYTE> user = currentUserSid();
    if (user.empty())
        return false;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return false;
    const std::unique_ptr<void, decltype(&LocalFree)> release(descriptor, &LocalFree);
    // No access list at all lets everyone in.
    if (!owner || !dacl || !isUserOrSystem(owner, user))
        return false;
    ACL_SIZE_INFORMATION info = {};
    if (!GetAclInformation(dacl, &info, sizeof(info), AclSizeInformation))
        return false;
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            return false;
        const auto *header = static_cast<ACE_HEADER *>(entry);
        if (header->AceType == ACCESS_DENIED_ACE_TYPE)
            continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return false;
        const auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
        if (!isUserOrSystem(const_cast<DWORD *>(&allowed->SidStart), user))
            return false;
    }
    return true;
}

bool PrivateFolder::removeWhenReleased(const QString &path)
{
    const std::wstring native = nativePath(path);
    // Every kind of sharing: others' handles stay valid, and so does ours if
    // they asked for deletion too.
    HANDLE file = CreateFileW(native.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    // FileDispositionInfoEx and its flags (Windows 10 1607 and later; the
    // headers hide them below that version).
    struct DispositionEx {
        DWORD flags;
    };
    constexpr auto dispositionEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    constexpr DWORD deleteFile = 0x1, posixSemantics = 0x2;
    DispositionEx posix{deleteFile | posixSemantics};
    bool marked = SetFileInformationByHandle(file, dispositionEx, &posix, sizeof(posix));
    if (!marked) {
        // Older systems and other file systems: the name stays until the
        // last handle closes, and no one can open the file meanwhile.
        FILE_DISPOSITION_INFO onClose{TRUE};
        marked = SetFileInformationByHandle(file, FileDispositionInfo, &onClose, sizeof(onClose));
    }
    CloseHandle(file);
    return marked;
}

bool PrivateFolder::create(const QString &path, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    std::vector<BYTE> user = currentUserSid();
    if (user.empty())
        return fail(QStringLiteral("l'utilisateur courant est inconnu (%1)").arg(windowsError(GetLastError())));

    // Full control for this user, passed on to what the folder will hold; no
    // entry inherited from the folder above.
    EXPLICIT_ACCESSW access = {};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(user.data());
    PACL acl = nullptr;
    const DWORD made = SetEntriesInAclW(1, &access, nullptr, &acl);
    if (made != ERROR_SUCCESS)
        return fail(windowsError(made));
    const std::unique_ptr<void, decltype(&LocalFree)> release(acl, &LocalFree);
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)
        || !SetSecurityDescriptorOwner(&descriptor, user.data(), FALSE)
        || !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)
        || !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return fail(windowsError(GetLastError()));
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), &descriptor, FALSE};
    const std::wstring native = nativePath(path);
    if (!CreateDirectoryW(native.c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS)
        return fail(windowsError(GetLastError()));
    if (!isPrivate(path))
        return fail(QStringLiteral("le dossier appartient à un autre utilisateur ou n'est pas privé"));
    return true;
}
