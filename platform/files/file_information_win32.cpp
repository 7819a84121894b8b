// GetFileInformationByHandle and GetFileType on an open File.
#include "platform/files/file_native_win32.h"

#include "platform/base/last_error.h"
#include "platform/files/file_information.h"

namespace platform {
namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDifference = 11644473600;

// Joins the two 32-bit halves of a FILETIME into one count of 100-nanosecond ticks.
std::int64_t FromFileTime(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                     time.dwLowDateTime);
}

}  // namespace

bool GetFileInformationByHandle(const File& file, FileInformation& info) {
    HANDLE handle = win32::HandleOf(file);
    // A closed File has no handle, so it fails with the invalid-handle error before the system is
    // called.
    if (handle == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION data{};
    if (!::GetFileInformationByHandle(handle, &data)) {
        // The system call has already set the last error.
        return false;
    }
    // Windows reports 0 when no attribute is set. kAttrNormal is given instead, matching what
    // GetFileAttributes returns.
    info.attributes = data.dwFileAttributes != 0 ? data.dwFileAttributes : FILE_ATTRIBUTE_NORMAL;
    info.creationTime = FromFileTime(data.ftCreationTime);
    info.lastAccessTime = FromFileTime(data.ftLastAccessTime);
    info.lastWriteTime = FromFileTime(data.ftLastWriteTime);
    info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

FileType GetFileType(const File& file) {
    HANDLE handle = win32::HandleOf(file);
    if (handle == nullptr) {
        return FileType::kUnknown;
    }
    // FILE_TYPE_UNKNOWN and any other value fall through to kUnknown.
    switch (::GetFileType(handle)) {
        case FILE_TYPE_DISK:
            return FileType::kDisk;
        case FILE_TYPE_CHAR:
            return FileType::kChar;
        case FILE_TYPE_PIPE:
            return FileType::kPipe;
        default:
            return FileType::kUnknown;
    }
}

std::int64_t FileTimeToUnixTime(std::int64_t fileTime) {
    // Integer division truncates, which for FILETIMEs after 1970 rounds down. 116444736000000000
    // gives 0, and adding 15000000 ticks still gives 1.
    return fileTime / kTicksPerSecond - kEpochDifference;
}

}  // namespace platform
