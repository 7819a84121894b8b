// Share locks, stored attributes and fast whole-file copies on host paths.
// Linux only: Windows provides share modes and attributes itself.
#include "platform/files/host_file_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/files/file.h"
#include "platform/files/file_ops.h"

namespace platform::host {
namespace {

// One byte per access and per denial, far beyond any real file content so that the locks never
// meet byte-range locks on data. An open holds a shared lock on the bytes of what it does and of
// what it denies, and looks for the opposite bytes held by others.
constexpr off_t kShareLockBase = 0x7FFFFFFF00000000;
constexpr off_t kAccessReadByte = kShareLockBase + 0;
constexpr off_t kAccessWriteByte = kShareLockBase + 1;
constexpr off_t kDenyReadByte = kShareLockBase + 2;
constexpr off_t kDenyWriteByte = kShareLockBase + 3;
constexpr off_t kDenyDeleteByte = kShareLockBase + 4;

constexpr char kAttributesXattr[] = "user.marnock.attributes";
constexpr std::uint32_t kStoredAttributes =
    kAttrHidden | kAttrSystem | kAttrArchive | kAttrTemporary;

enum class LockResult { kTaken, kUnsupported };

LockResult TakeShared(int fd, off_t byte) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    // Shared locks never conflict with each other and nobody takes exclusive ones, so this only
    // fails where the file system has no locks (or the descriptor cannot read).
    return fcntl(fd, F_OFD_SETLK, &lock) == 0 ? LockResult::kTaken : LockResult::kUnsupported;
}

bool HeldByOthers(int fd, off_t byte) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0) {
        return false;
    }
    return lock.l_type != F_UNLCK;
}

void CopyMetadata(int in, int out, const struct stat& st) {
    fchmod(out, st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID));
    char value[32];
    const ssize_t len = fgetxattr(in, kAttributesXattr, value, sizeof value);
    if (len > 0) {
        fsetxattr(out, kAttributesXattr, value, static_cast<std::size_t>(len), 0);
    }
    // Windows keeps the last-write time of a copied file.
    const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    futimens(out, times);
}

// A new, unused name beside the destination for the copy in progress.
std::string TemporaryBeside(const std::string& destHost) {
    static thread_local std::minstd_rand random(
        static_cast<unsigned>(getpid()) ^
        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&random)));
    const auto slash = destHost.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : destHost.substr(0, slash);
    const std::string name = slash == std::string::npos ? destHost : destHost.substr(slash + 1);
    return folder + "/." + name + ".mk-" + std::to_string(random() % 1000000000);
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        Reset(std::exchange(other.fd_, -1));
    }
    return *this;
}

void Fd::Reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

bool RegisterShare(int fd, unsigned access, unsigned share) {
    struct Rule {
        bool applies;
        off_t take;
        off_t conflict;  // -1 when nothing is checked
    };
    const Rule rules[] = {
        {(access & kAccessRead) != 0, kAccessReadByte, kDenyReadByte},
        {(access & kAccessWrite) != 0, kAccessWriteByte, kDenyWriteByte},
        {(share & kShareRead) == 0, kDenyReadByte, kAccessReadByte},
        {(share & kShareWrite) == 0, kDenyWriteByte, kAccessWriteByte},
        // Deletes and renames look for this byte; they hold nothing themselves.
        {(share & kShareDelete) == 0, kDenyDeleteByte, -1},
    };
    for (const Rule& rule : rules) {
        if (!rule.applies) {
            continue;
        }
        if (TakeShared(fd, rule.take) != LockResult::kTaken) {
            return true;
        }
        // Taking before looking means two opens racing each other may both fail, never both
        // succeed.
        if (rule.conflict >= 0 && HeldByOthers(fd, rule.conflict)) {
            SetLastError(kErrorSharingViolation);
            return false;
        }
    }
    return true;
}

bool IsDeleteDenied(const std::string& hostPath) {
    const Fd fd(
        ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.IsOpen()) {
        return false;
    }
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    return HeldByOthers(fd.Get(), kDenyDeleteByte);
}

std::uint32_t ReadStoredAttributes(const std::string& hostPath) {
    char value[32];
    const ssize_t len = getxattr(hostPath.c_str(), kAttributesXattr, value, sizeof value);
    if (len <= 0) {
        return 0;
    }
    std::uint32_t attributes = 0;
    std::from_chars(value, value + len, attributes);
    return attributes & kStoredAttributes;
}

bool WriteStoredAttributes(const std::string& hostPath, std::uint32_t attributes) {
    attributes &= kStoredAttributes;
    int result = 0;
    if (attributes == 0) {
        result = removexattr(hostPath.c_str(), kAttributesXattr);
        if (result != 0 && errno == ENODATA) {
            return true;
        }
    } else {
        const std::string text = std::to_string(attributes);
        result = setxattr(hostPath.c_str(), kAttributesXattr, text.data(), text.size(), 0);
    }
    if (result == 0 || errno == ENOTSUP) {
        return true;
    }
    SetLastErrorFromErrno(errno, hostPath);
    return false;
}

std::uint32_t AttributesOf(const std::string& hostPath, const struct stat& st) {
    std::uint32_t attributes = ReadStoredAttributes(hostPath);
    if (S_ISDIR(st.st_mode)) {
        attributes |= kAttrDirectory;
    }
    if (IsReadOnlyMode(st.st_mode)) {
        attributes |= kAttrReadOnly;
    }
    return attributes == 0 ? kAttrNormal : attributes;
}

bool CopyContent(int in, int out, std::uint64_t* copied) {
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    off_t inOffset = 0;
    off_t outOffset = 0;
    const auto done = [&] {
        if (copied != nullptr) {
            *copied = static_cast<std::uint64_t>(outOffset);
        }
        return true;
    };
    // In the kernel first: no copy through user space, and reflinks where the file system has them.
    for (;;) {
        const ssize_t n = copy_file_range(in, &inOffset, out, &outOffset, kChunk, 0);
        if (n > 0) {
            continue;
        }
        // Some pseudo file systems answer 0 at once for files that do hold data; the buffered
        // copy below then finds out.
        if (n == 0 && inOffset != 0) {
            return done();
        }
        if (n == 0) {
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
            errno != EPERM && errno != EBADF) {
            SetLastErrorFromErrno(errno);
            return false;
        }
        break;
    }
    if (lseek(out, outOffset, SEEK_SET) == outOffset) {
        for (;;) {
            const ssize_t n = sendfile(out, in, &inOffset, kChunk);
            if (n > 0) {
                outOffset += n;
                continue;
            }
            if (n == 0) {
                return done();
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EINVAL && errno != ENOSYS) {
                SetLastErrorFromErrno(errno);
                return false;
            }
            break;
        }
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
        const ssize_t n = pread(in, buffer.data(), buffer.size(), inOffset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            SetLastErrorFromErrno(errno);
            return false;
        }
        if (n == 0) {
            return done();
        }
        inOffset += n;
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = pwrite(out, buffer.data() + written,
                                     static_cast<std::size_t>(n - written), outOffset);
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                SetLastErrorFromErrno(errno);
                return false;
            }
            written += w;
            outOffset += w;
        }
    }
}

bool CopyRegularFile(const std::string& sourceHost, const std::string& destHost, bool replace) {
    // Opened without waiting, so that a pipe in the file's place cannot hold the copy for ever.
    const Fd in(::open(sourceHost.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!in.IsOpen()) {
        SetLastErrorFromErrno(errno, sourceHost);
        return false;
    }
    struct stat st {};
    if (fstat(in.Get(), &st) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    // A pipe, device or socket has no content to copy: a pipe's would wait for a writer, and a
    // device's may never end.
    if (!S_ISREG(st.st_mode)) {
        SetLastError(kErrorBadFileType);
        return false;
    }
    std::string temporary;
    Fd out;
    for (int attempt = 0; attempt < 16 && !out.IsOpen(); ++attempt) {
        temporary = TemporaryBeside(destHost);
        out.Reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!out.IsOpen() && errno != EEXIST) {
            SetLastErrorFromErrno(errno, destHost);
            return false;
        }
    }
    if (!out.IsOpen()) {
        SetLastError(kErrorFileExists);
        return false;
    }
    const auto discard = [&] {
        const std::uint32_t error = GetLastError();
        ::unlink(temporary.c_str());
        SetLastError(error);
        return false;
    };
    if (!CopyContent(in.Get(), out.Get())) {
        return discard();
    }
    CopyMetadata(in.Get(), out.Get(), st);
    if (::close(out.Release()) != 0) {
        // Late write errors (a full disk on a network file system) show up here.
        SetLastErrorFromErrno(errno);
        return discard();
    }
    int renamed = 0;
    if (replace) {
        renamed = ::rename(temporary.c_str(), destHost.c_str());
    } else {
        renamed =
            renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destHost.c_str(), RENAME_NOREPLACE);
        if (renamed != 0 && errno == EINVAL) {
            // Without RENAME_NOREPLACE a hard link still refuses an existing name atomically.
            renamed = ::link(temporary.c_str(), destHost.c_str());
            if (renamed == 0) {
                ::unlink(temporary.c_str());
            }
        }
    }
    if (renamed != 0) {
        if (errno == EEXIST) {
            SetLastError(kErrorFileExists);
        } else {
            SetLastErrorFromErrno(errno, destHost);
        }
        return discard();
    }
    return true;
}

bool CopyTree(const std::string& sourceHost, const std::string& destHost) {
    struct stat st {};
    if (lstat(sourceHost.c_str(), &st) != 0) {
        SetLastErrorFromErrno(errno, sourceHost);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(static_cast<std::size_t>(st.st_size) + 1);
        const ssize_t len = readlink(sourceHost.c_str(), target.data(), target.size());
        if (len < 0 || symlink(std::string(target.data(), static_cast<std::size_t>(len)).c_str(),
                               destHost.c_str()) != 0) {
            SetLastErrorFromErrno(errno, destHost);
            return false;
        }
        return true;
    }
    if (!S_ISDIR(st.st_mode)) {
        return CopyRegularFile(sourceHost, destHost, false);
    }
    if (mkdir(destHost.c_str(), st.st_mode & 07777) != 0) {
        SetLastErrorFromErrno(errno, destHost);
        return false;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(sourceHost.c_str()), closedir);
    if (!dir) {
        SetLastErrorFromErrno(errno, sourceHost);
        return false;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        if (!CopyTree(sourceHost + "/" + name, destHost + "/" + name)) {
            return false;
        }
    }
    const std::uint32_t stored = ReadStoredAttributes(sourceHost);
    if (stored != 0) {
        WriteStoredAttributes(destHost, stored);
    }
    const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    utimensat(AT_FDCWD, destHost.c_str(), times, 0);
    return true;
}

std::string ParentOf(const std::string& hostPath) {
    const auto slash = hostPath.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : hostPath.substr(0, slash);
}

}  // namespace platform::host
