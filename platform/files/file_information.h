// What GetFileInformationByHandle and GetFileType tell of an open file: attributes, size, the
// three times, and the kind of file it is.
#pragma once

#include <cstdint>

#include "platform/files/file.h"

namespace platform {

struct FileInformation {
    std::uint32_t attributes = 0;  // as GetFileAttributes gives them (kAttrNormal when none)
    // Windows FILETIMEs: 100-nanosecond intervals since 1601-01-01 UTC. The creation time is the
    // file's birth time where the file system keeps one, else its last status change.
    std::int64_t creationTime = 0;
    std::int64_t lastAccessTime = 0;
    std::int64_t lastWriteTime = 0;
    std::uint64_t size = 0;
};

// False with the last error set when the file is closed or its status cannot be read.
bool GetFileInformationByHandle(const File& file, FileInformation& info);

// What GetFileType tells of an open file: a file on a disk, a character device (a terminal, a
// port), a pipe (or socket), or unknown when the file is closed or its status cannot be read.
enum class FileType { kUnknown, kDisk, kChar, kPipe };
FileType GetFileType(const File& file);

// A FILETIME as seconds since 1970-01-01 UTC, rounded down.
std::int64_t FileTimeToUnixTime(std::int64_t fileTime);

}  // namespace platform
