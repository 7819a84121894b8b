// The Windows folder from the shell (SHGetFolderPath), the temporary folder from GetTempPath, and
// the program's state folder below the shell's common application data folder.
#include <shlobj.h>
#include "platform/base/windows_win32.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "platform/base/system_folders.h"
#include "platform/base/wide_win32.h"
#include "platform/base/win_handle_win32.h"

namespace platform {
namespace {

// Only SYSTEM and the administrators may change the state folder and what lies in it; the
// DACL inherits nothing from above, where every user may make folders.
constexpr wchar_t kStateFolderDacl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Gives the folder its owner and its DACL, whoever made it: a folder another account made
// before the first run (every user may make folders under the common application data folder)
// is taken over, so that its maker can no longer change it.
bool SecureStateFolder(const std::wstring& folder) {
    // The owner this process's token gives what it makes (an elevated administrator's: the
    // Administrators group).
    std::vector<BYTE> owner;
    if (!ReadProcessToken(TokenOwner, owner)) {
        return false;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kStateFolderDacl, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return false;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    const DWORD error = SetNamedSecurityInfoW(
        const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
            PROTECTED_DACL_SECURITY_INFORMATION,
        reinterpret_cast<TOKEN_OWNER*>(owner.data())->Owner, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

}  // namespace

std::string GetWindowsDirectory() {
    wchar_t path[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, SHGFP_TYPE_CURRENT, path))) {
        return WideToUtf8(path);
    }
    const UINT chars = GetWindowsDirectoryW(path, MAX_PATH);
    if (chars == 0 || chars >= MAX_PATH) {
        return "C:\\Windows";
    }
    return WideToUtf8(std::wstring_view(path, chars));
}

std::string GetTempPath() {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD chars = GetTempPathW(MAX_PATH + 1, path);
    if (chars == 0 || chars > MAX_PATH) {
        return {};
    }
    return WideToUtf8(std::wstring_view(path, chars));
}

std::string GetProgramStateFolder() {
    wchar_t common[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr,
                                SHGFP_TYPE_CURRENT, common))) {
        return {};
    }
    // Each level made in turn; the maker's folder keeps what it inherits, the setup's own is
    // the administrators' alone (and is made so again at each call, in case it was changed).
    std::wstring folder = common;
    for (const wchar_t* level : {L"\\Brenmoor", L"\\Setup"}) {
        folder += level;
        if (!CreateDirectoryW(folder.c_str(), nullptr) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS) {
            return {};
        }
    }
    if (!SecureStateFolder(folder)) {
        return {};
    }
    return WideToUtf8(folder);
}

std::string GetProgramStateOwnerIfAnother() {
    return {};
}

}  // namespace platform
