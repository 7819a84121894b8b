// Attributes, size and times of an open file, read from its descriptor.
#include "platform/files/file_information.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <string>

#include "platform/base/last_error.h"
#include "platform/files/file_native_posix.h"
#include "platform/files/host_file_posix.h"

namespace platform {
namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDifference = 11644473600LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

std::int64_t ToFileTime(std::int64_t seconds, std::int64_t nanoseconds) {
    return (seconds + kEpochDifference) * kTicksPerSecond + nanoseconds / 100;
}

}  // namespace

FileType GetFileType(const File& file) {
    struct stat st {};
    if (host::DescriptorOf(file) < 0 || fstat(host::DescriptorOf(file), &st) != 0) {
        SetLastError(host::DescriptorOf(file) < 0 ? kErrorInvalidHandle : ErrorFromErrno(errno));
        return FileType::kUnknown;
    }
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        return FileType::kDisk;
    }
    if (S_ISCHR(st.st_mode)) {
        return FileType::kChar;
    }
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        return FileType::kPipe;
    }
    SetLastError(kErrorSuccess);
    return FileType::kUnknown;
}

bool GetFileInformationByHandle(const File& file, FileInformation& info) {
    const int fd = host::DescriptorOf(file);
    if (fd < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    struct statx sx {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    struct stat st {};
    st.st_mode = sx.stx_mode;
    // The stored attributes live in an extended attribute, which the descriptor's own link in
    // /proc reaches even when the file has been renamed since it was opened.
    info.attributes = host::AttributesOf("/proc/self/fd/" + std::to_string(fd), st);
    info.size = sx.stx_size;
    info.lastWriteTime = ToFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    info.lastAccessTime = ToFileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    const auto& born = (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime : sx.stx_ctime;
    info.creationTime = ToFileTime(born.tv_sec, born.tv_nsec);
    return true;
}

std::int64_t FileTimeToUnixTime(std::int64_t fileTime) {
    const std::int64_t seconds = fileTime / kTicksPerSecond - kEpochDifference;
    // Division rounds towards zero; times before 1601 do not occur.
    return seconds;
}

}  // namespace platform
