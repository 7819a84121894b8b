// Files opened by Windows path.
#include "platform/file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

#include "platform/last_error.h"
#include "platform/paths.h"

namespace platform {

// Moving leaves -1 in the source, so only one object ever closes the descriptor.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // Closes the descriptor already held before taking the other's.
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

File::~File() {
    Close();
}

bool File::Open(std::string_view path, unsigned access, Creation creation) {
    // Closes the current file first, so a failed Open leaves the object closed.
    Close();
    const std::string host = ToHostPath(path);
    // A path that cannot be translated returns false without setting the last error here.
    if (host.empty()) {
        return false;
    }
    int flags = O_CLOEXEC;
    // Both bits give O_RDWR, write alone gives O_WRONLY, and anything else, 0 included, gives
    // O_RDONLY.
    if ((access & kAccessRead) != 0 && (access & kAccessWrite) != 0) {
        flags |= O_RDWR;
    } else if ((access & kAccessWrite) != 0) {
        flags |= O_WRONLY;
    } else {
        flags |= O_RDONLY;
    }
    // kOpenExisting adds no flag, so open fails when the file is missing. kOpenAlways adds O_CREAT
    // without O_EXCL, so it opens or creates.
    switch (creation) {
        case Creation::kCreateNew:
            flags |= O_CREAT | O_EXCL;
            break;
        case Creation::kCreateAlways:
            flags |= O_CREAT | O_TRUNC;
            break;
        case Creation::kOpenExisting:
            break;
        case Creation::kOpenAlways:
            flags |= O_CREAT;
            break;
        case Creation::kTruncateExisting:
            flags |= O_TRUNC;
            break;
    }
    // New files get mode 0644 before the umask. O_CLOEXEC keeps the descriptor out of child
    // processes.
    const int fd = open(host.c_str(), flags, 0644);
    if (fd < 0) {
        const int err = errno;
        // EEXIST under kCreateNew becomes kErrorFileExists, the 80 the enum promises. Every other
        // errno is translated together with the host path.
        if (err == EEXIST && creation == Creation::kCreateNew) {
            SetLastError(kErrorFileExists);
        } else {
            SetLastErrorFromErrno(err, host);
        }
        return false;
    }
    fd_ = fd;
    return true;
}

bool File::Write(const void* data, std::size_t size) {
    if (fd_ < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    // write may take fewer bytes than asked, so the loop advances past what was written until
    // nothing is left. An EINTR interruption retries the same remaining bytes.
    while (size > 0) {
        const ssize_t written = ::write(fd_, bytes, size);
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

void File::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// unlink removes files only; a folder goes through RemoveDirectory, which uses rmdir.
bool DeleteFile(std::string_view path) {
    const std::string host = ToHostPath(path);
    if (host.empty()) {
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
        SetLastErrorFromErrno(errno, host);
        return false;
    }
    return true;
}

}  // namespace platform
