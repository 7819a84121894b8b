// The Windows folder from the shell (SHGetFolderPath), the temporary folder from GetTempPath, and
// the program's state folder below the shell's common application data folder.
#include <shlobj.h>
#include "platform/base/windows_win32.h"

#include "platform/base/system_folders.h"
#include "platform/base/wide_win32.h"

namespace platform {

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
    // Each level made in turn, with the security it inherits from the common folder: what is
    // kept below it decides its own.
    std::wstring folder = common;
    for (const wchar_t* level : {L"\\Brenmoor", L"\\Setup"}) {
        folder += level;
        if (!CreateDirectoryW(folder.c_str(), nullptr) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS) {
            return {};
        }
    }
    return WideToUtf8(folder);
}

std::string GetProgramStateOwnerIfAnother() {
    return {};
}

}  // namespace platform
