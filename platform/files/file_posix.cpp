// Files opened by Windows path.
#include "platform/files/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/files/file_native_posix.h"
#include "platform/files/file_ops.h"
#include "platform/files/host_file_posix.h"

namespace platform {
namespace {

int AccessFlags(unsigned access) {
    if ((access & kAccessWrite) == 0) {
        return O_RDONLY;
    }
    // Share locks are shared locks, which need a descriptor that can read; a write-only open
    // reads too when the file lets it (see OpenHost).
    return O_RDWR;
}

// Whether accounts other than this one (and root) may put names into a folder.
bool OthersMayWrite(const struct stat& folder) {
    const bool trustedOwner = folder.st_uid == geteuid() || folder.st_uid == 0;
    return !trustedOwner || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A file found in a folder that others may write to is used only when this account made it
// and no other name leads to it: anything else may be a trap laid for a run with more rights.
bool MayUsePlanted(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return false;
    }
    return !S_ISREG(st.st_mode) || (st.st_uid == geteuid() && st.st_nlink == 1);
}

// Opens the host file; *existed tells whether it was there before. The folder is opened first
// and the file by its name inside it, so the folder judged is the folder used.
int OpenHost(const std::string& host, unsigned access, Creation creation, unsigned attributes,
             FileSecurity security, bool* existed) {
    const auto slash = host.find_last_of('/');
    const std::string folderPath = slash == 0 ? std::string("/") : host.substr(0, slash);
    const std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
    const host::Fd folder(::open(slash == std::string::npos ? "." : folderPath.c_str(),
                                 O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat folderStat {};
    if (!folder.IsOpen() || fstat(folder.Get(), &folderStat) != 0) {
        return -1;
    }
    const bool shared = OthersMayWrite(folderStat);

    // Without waiting: the open of a pipe (a FIFO where a file was expected) would wait for its
    // other end, for ever when none comes. File::Open makes the descriptor wait again.
    int flags = AccessFlags(access) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (shared ? O_NOFOLLOW : 0);
    mode_t mode = (attributes & kAttrReadOnly) != 0 ? 0444 : 0666;
    if (security == FileSecurity::kOwnerOnly) {
        mode &= 0600;
    }
    const bool mayCreate = creation == Creation::kCreateNew ||
                           creation == Creation::kCreateAlways || creation == Creation::kOpenAlways;
    const char* const leaf = name.empty() ? "." : name.c_str();
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = -1;
        if (mayCreate) {
            // O_EXCL never follows a link: a planted one makes this fail with EEXIST.
            fd = ::openat(folder.Get(), leaf, flags | O_CREAT | O_EXCL, mode);
            if (fd >= 0) {
                *existed = false;
                return fd;
            }
            if (errno != EEXIST || creation == Creation::kCreateNew) {
                return -1;
            }
        }
        fd = ::openat(folder.Get(), leaf, flags);
        if (fd < 0 && errno == EACCES && (access & kAccessRead) == 0 && (flags & O_RDWR) != 0) {
            // A file we may write but not read: open it as asked, without share locks.
            flags = (flags & ~O_RDWR) | O_WRONLY;
            fd = ::openat(folder.Get(), leaf, flags);
        }
        if (fd >= 0) {
            if (shared && !MayUsePlanted(fd)) {
                ::close(fd);
                errno = EACCES;
                return -1;
            }
            *existed = true;
            return fd;
        }
        if (errno == ELOOP && shared) {
            // The link refused above: a name someone else may have put there.
            errno = EACCES;
            return -1;
        }
        // Deleted between the two opens: try again to create it.
        if (errno != ENOENT || !mayCreate) {
            return -1;
        }
    }
    return -1;
}

// Puts the file on disk with the given call. A descriptor that cannot be flushed (a pipe, a
// terminal) has nothing waiting to reach a disk.
bool SyncWith(int fd, int (*sync)(int)) {
    if (fd < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (sync(fd) != 0 && errno != EINVAL) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

// The descriptor for a read, a write or a seek at an offset; -1 with the last error 6 for a
// closed file and 87 for a negative offset.
int PositionedDescriptor(const File& file, std::int64_t offset) {
    const int fd = host::DescriptorOf(file);
    if (fd < 0) {
        SetLastError(kErrorInvalidHandle);
        return -1;
    }
    if (offset < 0) {
        SetLastError(kErrorInvalidParameter);
        return -1;
    }
    return fd;
}

}  // namespace

File::File() = default;
File::File(File&& other) noexcept = default;

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        native_ = std::move(other.native_);
    }
    return *this;
}

File::~File() {
    Close();
}

bool File::Open(std::string_view path, unsigned access, Creation creation, unsigned share,
                unsigned attributes, FileSecurity security) {
    Close();
    if (creation == Creation::kTruncateExisting && (access & kAccessWrite) == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    const std::string host = ToHostPath(path);
    if (host.empty()) {
        return false;
    }
    bool existed = false;
    host::Fd fd(OpenHost(host, access, creation, attributes, security, &existed));
    if (!fd.IsOpen()) {
        const int err = errno;
        if (err == EEXIST) {
            SetLastError(kErrorFileExists);
        } else {
            SetLastErrorFromErrno(err, host);
        }
        return false;
    }
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0) {
        SetLastErrorFromErrno(errno, host);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    // Reads and writes wait, as they do on a Windows handle; only the open itself did not.
    if (const int status = fcntl(fd.Get(), F_GETFL);
        status < 0 || fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        SetLastErrorFromErrno(errno, host);
        return false;
    }
    const bool writes = (access & kAccessWrite) != 0 || creation == Creation::kCreateAlways;
    if (existed && writes && S_ISREG(st.st_mode) && host::IsReadOnlyMode(st.st_mode)) {
        // Windows refuses to write a read-only file even to its administrator.
        SetLastError(kErrorAccessDenied);
        return false;
    }
    // An open that neither reads nor writes takes part in no sharing, as on Windows.
    const int accessMode = fcntl(fd.Get(), F_GETFL) & O_ACCMODE;
    if (S_ISREG(st.st_mode) && accessMode != O_WRONLY &&
        (access & (kAccessRead | kAccessWrite)) != 0 &&
        !host::RegisterShare(fd.Get(), access, share)) {
        return false;
    }
    // Only now, when the open is allowed, may an existing file lose its content. An empty one
    // is left as it is: cutting it changes nothing, and on some file systems (ext4) a file cut to
    // nothing has all that is then written to it forced out to the disk when it is closed.
    if (existed &&
        (creation == Creation::kCreateAlways || creation == Creation::kTruncateExisting) &&
        S_ISREG(st.st_mode) && st.st_size > 0 && ftruncate(fd.Get(), 0) != 0) {
        SetLastErrorFromErrno(errno, host);
        return false;
    }
    if (!existed && (attributes & ~(kAttrReadOnly | kAttrNormal)) != 0) {
        host::WriteStoredAttributes(host, attributes);
    }
    native_ = std::make_unique<Native>(Native{std::move(fd)});
    const bool reportsExisting =
        creation == Creation::kCreateAlways || creation == Creation::kOpenAlways;
    SetLastError(existed && reportsExisting ? kErrorAlreadyExists : kErrorSuccess);
    return true;
}

bool File::Read(void* data, std::size_t size, std::size_t* bytesRead) {
    const int fd = host::DescriptorOf(*this);
    *bytesRead = 0;
    if (fd < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0) {
            *bytesRead = static_cast<std::size_t>(n);
            return true;
        }
        if (errno != EINTR) {
            SetLastErrorFromErrno(errno);
            return false;
        }
    }
}

bool File::ReadAt(std::int64_t offset, void* data, std::size_t size) {
    const int fd = PositionedDescriptor(*this, offset);
    if (fd < 0) {
        return false;
    }
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            SetLastErrorFromErrno(errno);
            return false;
        }
        if (n == 0) {
            SetLastError(kErrorHandleEof);
            return false;
        }
        bytes += n;
        offset += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool File::Write(const void* data, std::size_t size) {
    const int fd = host::DescriptorOf(*this);
    if (fd < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            SetLastErrorFromErrno(errno);
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool File::Seek(std::int64_t offset) {
    const int fd = PositionedDescriptor(*this, offset);
    if (fd < 0) {
        return false;
    }
    if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

std::int64_t File::Position() const {
    const int fd = host::DescriptorOf(*this);
    if (fd < 0) {
        SetLastError(kErrorInvalidHandle);
        return -1;
    }
    const off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0) {
        SetLastErrorFromErrno(errno);
        return -1;
    }
    return static_cast<std::int64_t>(position);
}

bool File::SetEndOfFile() {
    const int fd = host::DescriptorOf(*this);
    if (fd < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    const off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0 || ftruncate(fd, position) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool File::WriteAt(std::int64_t offset, const void* data, std::size_t size) {
    const int fd = PositionedDescriptor(*this, offset);
    if (fd < 0) {
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            SetLastErrorFromErrno(errno);
            return false;
        }
        bytes += written;
        offset += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool File::FlushData() {
    const int fd = host::DescriptorOf(*this);
    return SyncWith(fd, fdatasync);
}

bool File::Reserve(std::int64_t size) {
    const int fd = host::DescriptorOf(*this);
    if (fd < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (const int err = posix_fallocate(fd, 0, static_cast<off_t>(size)); err != 0) {
        SetLastErrorFromErrno(err);
        return false;
    }
    return true;
}

bool File::Flush() {
    const int fd = host::DescriptorOf(*this);
    return SyncWith(fd, fsync);
}

std::int64_t File::Size() const {
    const int fd = host::DescriptorOf(*this);
    struct stat st {};
    if (fd < 0) {
        SetLastError(kErrorInvalidHandle);
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        SetLastErrorFromErrno(errno);
        return -1;
    }
    return static_cast<std::int64_t>(st.st_size);
}

void File::Close() {
    native_.reset();
}

bool DeleteFile(std::string_view path) {
    const std::string host = ToHostPath(path);
    if (host.empty()) {
        return false;
    }
    struct stat st {};
    if (lstat(host.c_str(), &st) != 0) {
        SetLastErrorFromErrno(errno, host);
        return false;
    }
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && host::IsReadOnlyMode(st.st_mode))) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    if (S_ISREG(st.st_mode) && host::IsDeleteDenied(host)) {
        SetLastError(kErrorSharingViolation);
        return false;
    }
    if (::unlink(host.c_str()) != 0) {
        SetLastErrorFromErrno(errno, host);
        return false;
    }
    return true;
}

bool RemoveDirectory(std::string_view path) {
    const std::string host = ToHostPath(path);
    if (host.empty()) {
        return false;
    }
    if (::rmdir(host.c_str()) != 0) {
        const int err = errno;
        if (err == ENOTDIR) {
            SetLastError(kErrorDirectory);
        } else if (err == EEXIST || err == ENOTEMPTY) {
            SetLastError(kErrorDirNotEmpty);
        } else {
            SetLastErrorFromErrno(err, host);
        }
        return false;
    }
    return true;
}

}  // namespace platform
