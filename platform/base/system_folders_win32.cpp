// The Windows folder from the shell (SHGetFolderPath), and the temporary folder from GetTempPath.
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

}  // namespace platform
