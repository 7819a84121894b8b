// The fixed file version of a file's version resource, read by Windows' own version API.
#include "platform/files/file_native_win32.h"

#include <winver.h>

#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/wide_win32.h"
#include "platform/files/pe_version.h"

namespace platform {

bool GetFileVersion(std::string_view path, std::uint64_t& version) {
    const std::wstring wide = Utf8ToWide(path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
    if (size == 0) {
        return false;
    }
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(wide.c_str(), 0, size, block.data())) {
        return false;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
        fixed == nullptr || length < sizeof(VS_FIXEDFILEINFO)) {
        SetLastError(kErrorResourceTypeNotFound);
        return false;
    }
    version = (static_cast<std::uint64_t>(fixed->dwFileVersionMS) << 32) | fixed->dwFileVersionLS;
    return true;
}

// The version API reads files only: the bytes are written to a temporary file of their own,
// which is deleted when it is closed.
bool GetFileVersionFromBytes(std::span<const std::uint8_t> bytes, std::uint64_t& version) {
    wchar_t folder[MAX_PATH + 1] = {};
    wchar_t name[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"ver", 0, name) == 0) {
        return false;
    }
    bool read = false;
    {
        File file;
        if (!file.Open(WideToUtf8(name), kAccessWrite, Creation::kCreateAlways) ||
            !file.Write(bytes.data(), bytes.size())) {
            const DWORD error = ::GetLastError();
            file.Close();
            DeleteFileW(name);
            ::SetLastError(error);
            return false;
        }
    }
    read = GetFileVersion(WideToUtf8(name), version);
    const DWORD error = ::GetLastError();
    DeleteFileW(name);
    ::SetLastError(error);
    return read;
}

}  // namespace platform
