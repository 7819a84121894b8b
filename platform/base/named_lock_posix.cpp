// Named locks as lock files under the system root.
// Linux only: Windows provides named mutexes itself.
#include "platform/base/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

#include "platform/base/last_error.h"
#include "platform/base/sysroot.h"

namespace platform {

// The open lock file; flock's lock on it is the lock.
struct NamedLock::Native {
    explicit Native(int descriptor) : fd(descriptor) {}
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    ~Native() { close(fd); }

    const int fd;
};

NamedLock::NamedLock(std::unique_ptr<Native> native, std::string path)
    : native_(std::move(native)), path_(std::move(path)) {}

std::unique_ptr<NamedLock> NamedLock::Create(const std::string& name) {
    if (!EnsureSysroot()) {
        return nullptr;
    }
    // "Global\Name" becomes "Global_Name": the file name keeps the scope apart.
    std::string fileName;
    for (const char c : name) {
        fileName.push_back(c == '\\' || c == '/' ? '_' : c);
    }
    std::string path = SysrootDir() + "/locks/" + fileName + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        SetLastErrorFromErrno(errno, path);
        return nullptr;
    }
    // Everybody may take the lock, whichever account created its file.
    fchmod(fd, 0666);
    return std::unique_ptr<NamedLock>(new NamedLock(std::make_unique<Native>(fd), std::move(path)));
}

NamedLock::~NamedLock() = default;

NamedLock::WaitResult NamedLock::TryAcquire() {
    if (count_ > 0) {
        ++count_;
        return WaitResult::kAcquired;
    }
    if (flock(native_->fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return WaitResult::kTimeout;
        }
        SetLastErrorFromErrno(errno, path_);
        return WaitResult::kFailed;
    }
    count_ = 1;
    return WaitResult::kAcquired;
}

void NamedLock::Release() {
    if (count_ == 0) {
        return;
    }
    if (--count_ == 0) {
        flock(native_->fd, LOCK_UN);
    }
}

}  // namespace platform
