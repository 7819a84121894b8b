// Folder searches with wildcards, temporary file names, attributes and last-write times.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <memory>

#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/files/file.h"
#include "platform/files/file_ops.h"
#include "platform/files/host_file_posix.h"

namespace platform {
namespace {

// A temporary name must stay below 260 characters, the Windows path length the header promises.
constexpr std::size_t kMaxPath = 260;
// FILETIME of the Unix epoch, in 100-nanosecond intervals since 1601.
constexpr std::int64_t kUnixEpochFileTime = 116444736000000000;
// FILETIME ticks are 100 nanoseconds long, so ten million of them make one second.
constexpr std::int64_t kTicksPerSecond = 10000000;

// Passing through unsigned char keeps bytes above 127 out of the negative range that tolower does
// not accept.
char Fold(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// "*" and "?" matching without regard to case; on a mismatch after a star only the star's
// stretch grows, so the time stays linear in practice and never exponential.
bool Matches(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    // Trace of "*b" against "ab": the star sets star to 0 and resume to 0. The "b" then fails on
    // "a", so the star takes "a" and resume becomes 1. The "b" then matches "b", and the pattern
    // is used up.
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || Fold(pattern[p]) == Fold(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            // Goes back to just after the last star, which now swallows one more character of the
            // name. Earlier stars are never revisited, which keeps the search from backtracking
            // exponentially.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over at the end of the pattern match the empty rest of the name.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool MatchesWindows(std::string_view pattern, std::string_view name) {
    if (Matches(pattern, name)) {
        return true;
    }
    // The dot rules apply only to names without a dot. "x.*" then matches "x" by matching "x"
    // alone, and "abc." matches "abc". A name with a dot must match the pattern as it is written.
    const bool nameHasDot = name.find('.') != std::string_view::npos;
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" && !nameHasDot) {
        return Matches(pattern.substr(0, pattern.size() - 2), name);
    }
    if (!pattern.empty() && pattern.back() == '.' && !nameHasDot) {
        return Matches(pattern.substr(0, pattern.size() - 1), name);
    }
    return false;
}

// Upper-case hexadecimal without leading zeros. Each digit is inserted at the front as the low
// four bits are shifted off: 0x1A2B gives "1A2B", and 0 gives "0".
std::string Hex(unsigned value) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return text;
}

// Example: 1 second and 150 nanoseconds after 1970 give 10000001 ticks plus the epoch offset.
// Anything below 100 nanoseconds is dropped.
std::int64_t ToFileTime(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * kTicksPerSecond + time.tv_nsec / 100 +
           kUnixEpochFileTime;
}

timespec FromFileTime(std::int64_t fileTime) {
    const std::int64_t ticks = fileTime - kUnixEpochFileTime;
    std::int64_t seconds = ticks / kTicksPerSecond;
    std::int64_t rest = ticks % kTicksPerSecond;
    // Division truncates toward zero, so a time before 1970 leaves a negative rest. One is
    // borrowed from the seconds so that tv_nsec stays within 0..999999999. One tick before 1970
    // gives -1 seconds and 999999900 nanoseconds.
    if (rest < 0) {
        rest += kTicksPerSecond;
        --seconds;
    }
    timespec time{};
    time.tv_sec = static_cast<time_t>(seconds);
    time.tv_nsec = static_cast<long>(rest * 100);
    return time;
}

// The host path of a Windows path and what stat says of it; false with the last error when the
// path does not map or nothing stands there.
bool StatOf(std::string_view path, std::string& host, struct stat& st) {
    host = ToHostPath(path);
    if (host.empty()) {
        return false;
    }
    if (stat(host.c_str(), &st) != 0) {
        SetLastErrorFromErrno(errno, host);
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<FindHandle> FindHandle::First(std::string_view pattern, FindData& data) {
    // Either separator splits the pattern, so a host path written with "/" can be searched too.
    const auto slash = pattern.find_last_of("\\/");
    const std::string_view name =
        slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
    std::string folder;
    if (slash == std::string_view::npos) {
        folder = ToHostPath(".");
    } else if (slash == 0 || (slash == 2 && pattern[1] == ':')) {
        folder = ToHostPath(pattern.substr(0, slash + 1));  // the root of a drive
    } else {
        folder = ToHostPath(pattern.substr(0, slash));
    }
    if (folder.empty()) {
        return nullptr;
    }
    // The folder is closed when dir leaves scope, on every return path.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) {
        const int err = errno;
        // A missing folder, or a path component that is not a folder, becomes 3, as Windows
        // reports a missing path. Other errno values are mapped in the usual way.
        SetLastError(err == ENOENT || err == ENOTDIR ? kErrorPathNotFound : ErrorFromErrno(err));
        return nullptr;
    }
    std::vector<FindData> entries;
    // A pattern that ends in a separator names no entry, so the list stays empty and Sorted fails
    // with 2.
    if (!name.empty()) {
        // "*.*" is replaced by "*" so that every name matches, whether it has a dot or not.
        const std::string pattern2 = name == "*.*" ? std::string("*") : std::string(name);
        while (const dirent* entry = readdir(dir.get())) {
            const std::string_view entryName = entry->d_name;
            if (entryName == "." || entryName == ".." || !MatchesWindows(pattern2, entryName)) {
                continue;
            }
            const std::string hostPath = folder + "/" + entry->d_name;
            struct stat st {};
            // stat follows symbolic links. When that fails, lstat still catches a link whose
            // target is missing, so the link itself is listed.
            if (stat(hostPath.c_str(), &st) != 0 && lstat(hostPath.c_str(), &st) != 0) {
                continue;  // gone since the folder was read
            }
            FindData found;
            found.name = entry->d_name;
            found.attributes = host::AttributesOf(hostPath, st);
            // Folders report size 0, as Windows searches do.
            found.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
            entries.push_back(std::move(found));
        }
    }
    return Sorted(std::move(entries), data);
}

std::string GetTempFileName(std::string_view folder, std::string_view prefix, unsigned unique) {
    std::string base(folder);
    if (base.empty() || (base.back() != '\\' && base.back() != '/')) {
        // A host folder ("/tmp/x") is taken as it is, so its names join with its own separator.
        base.push_back(!base.empty() && base.front() == '/' ? '/' : '\\');
    }
    // Only the first three characters of the prefix are kept, so "abcdef" gives "abc".
    base += prefix.substr(0, 3);
    // Only the low 16 bits count: 0x12345 gives the name part "2345".
    unique &= 0xFFFF;
    // A nonzero number only builds the name; nothing is created or checked on disk.
    if (unique != 0) {
        std::string name = base + Hex(unique) + ".tmp";
        if (name.size() >= kMaxPath) {
            SetLastError(kErrorFilenameTooLong);
            return {};
        }
        return name;
    }
    const std::string folderHost = ToHostPath(folder.empty() ? std::string_view(".") : folder);
    struct stat st {};
    // Choosing a free number needs a real folder; a missing path or a file fails with 267.
    if (folderHost.empty() || stat(folderHost.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(kErrorDirectory);
        return {};
    }
    // At most four hex digits and ".tmp" are added, and the result must stay below 260 characters.
    if (base.size() + 4 + 4 >= kMaxPath) {
        SetLastError(kErrorFilenameTooLong);
        return {};
    }
    // Start somewhere different in each process and at each call, so that processes creating
    // names in one folder rarely meet.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    // The start lies in 0..0xFFFE.
    const unsigned start =
        static_cast<unsigned>(now ^ (static_cast<long long>(getpid()) << 7)) % 0xFFFF;
    for (unsigned i = 0; i < 0xFFFF; ++i) {
        // number visits each value 1..0xFFFF once, wrapping around from start, so 0 is never
        // produced. With start 0xFFFE, 0xFFFF comes first and then 1.
        const unsigned number = (start + i) % 0xFFFF + 1;
        std::string name = base + Hex(number) + ".tmp";
        File file;
        // kCreateNew makes creating the file the reservation: an existing name fails with 80 and
        // the loop tries the next number. A file that is created stays on disk, empty, after File
        // closes it.
        if (file.Open(name, kAccessWrite, Creation::kCreateNew, kShareRead | kShareWrite)) {
            return name;
        }
        // Any failure other than an existing file ends the search, and its error is kept.
        if (GetLastError() != kErrorFileExists) {
            return {};
        }
    }
    // All 65535 names were already taken.
    SetLastError(kErrorFileExists);
    return {};
}

std::uint32_t GetFileAttributes(std::string_view path) {
    const std::string host = ToHostPath(path);
    if (host.empty()) {
        return kInvalidAttributes;
    }
    struct stat st {};
    // As in First, a dangling link is still reported through lstat.
    if (stat(host.c_str(), &st) != 0 && lstat(host.c_str(), &st) != 0) {
        SetLastErrorFromErrno(errno, host);
        return kInvalidAttributes;
    }
    return host::AttributesOf(host, st);
}

bool SetFileAttributes(std::string_view path, std::uint32_t attributes) {
    std::string host;
    struct stat st {};
    if (!StatOf(path, host, st)) {
        return false;
    }
    // Only the permission bits, with setuid, setgid and sticky, are compared and rewritten; the
    // file-type bits are masked off.
    const mode_t mode = st.st_mode & 07777;
    mode_t wanted = mode;
    // Setting read-only clears every write bit. Clearing read-only gives back only the owner's
    // write bit.
    if ((attributes & kAttrReadOnly) != 0) {
        wanted &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
    } else if (host::IsReadOnlyMode(mode)) {
        wanted |= S_IWUSR;
    }
    // Read-only, normal and folder come from the mode and the file type, so only the remaining
    // attributes go into the stored extended attribute.
    const std::uint32_t stored = attributes & ~(kAttrReadOnly | kAttrNormal | kAttrDirectory);
    const auto changeMode = [&](mode_t to) {
        if (chmod(host.c_str(), to) != 0) {
            SetLastErrorFromErrno(errno, host);
            return false;
        }
        return true;
    };
    if (stored != host::ReadStoredAttributes(host)) {
        // Writing an extended attribute needs write permission, which a read-only file lacks
        // until its mode changes.
        if (host::IsReadOnlyMode(mode) && !changeMode(mode | S_IWUSR)) {
            return false;
        }
        if (!host::WriteStoredAttributes(host, stored)) {
            // The old mode is restored, the error from that chmod is discarded, and the write's
            // error is put back.
            const std::uint32_t error = GetLastError();
            chmod(host.c_str(), mode);
            SetLastError(error);
            return false;
        }
        return changeMode(wanted);
    }
    // The mode is changed only when it differs, so a file that needs no change is not touched.
    return wanted == mode || changeMode(wanted);
}

bool GetLastWriteTime(std::string_view path, std::int64_t& fileTime) {
    std::string host;
    struct stat st {};
    if (!StatOf(path, host, st)) {
        return false;
    }
    // st_mtim carries nanoseconds, and ToFileTime keeps them to a precision of 100 nanoseconds.
    fileTime = ToFileTime(st.st_mtim);
    return true;
}

bool SetLastWriteTime(std::string_view path, std::int64_t fileTime) {
    const std::string host = ToHostPath(path);
    if (host.empty()) {
        return false;
    }
    // The first timespec is the access time, which UTIME_OMIT leaves as it is; the second sets the
    // modification time. With flags 0, a symbolic link's target is changed rather than the link.
    const timespec times[2] = {{0, UTIME_OMIT}, FromFileTime(fileTime)};
    if (utimensat(AT_FDCWD, host.c_str(), times, 0) != 0) {
        SetLastErrorFromErrno(errno, host);
        return false;
    }
    return true;
}

}  // namespace platform
