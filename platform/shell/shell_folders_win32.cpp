// The shell's special folders, from SHGetFolderPath.
#include <shlobj.h>
#include "platform/base/windows_win32.h"

#include "platform/base/wide_win32.h"
#include "platform/shell/shell_folders.h"

namespace platform {

std::string GetSpecialFolderPath(int folderId) {
    wchar_t path[MAX_PATH] = {};
    const HRESULT result = SHGetFolderPathW(nullptr, folderId, nullptr, SHGFP_TYPE_CURRENT, path);
    if (result != S_OK) {
        // S_FALSE: the id is known but its folder does not exist.
        if (result == E_INVALIDARG) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
        } else if (HRESULT_FACILITY(result) == FACILITY_WIN32) {
            ::SetLastError(HRESULT_CODE(result));
        } else {
            ::SetLastError(ERROR_FILE_NOT_FOUND);
        }
        return {};
    }
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return {};
    }
    std::wstring_view folder(path);
    // "C:\" keeps its backslash; any other folder is named without one.
    if (folder.size() > 3 && folder.back() == L'\\') {
        folder.remove_suffix(1);
    }
    return WideToUtf8(folder);
}

}  // namespace platform
