// Folder change notifications over inotify.
#include "platform/files/change_notification.h"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

#include "platform/base/event.h"
#include "platform/base/last_error.h"
#include "platform/base/paths.h"

namespace platform {
namespace {

// These are Wait's three results: 0 when signalled, 258 on time-out, and all bits set on failure.
constexpr std::uint32_t kWaitSignalled = 0;
constexpr std::uint32_t kWaitTimedOut = 258;
constexpr std::uint32_t kWaitError = 0xFFFFFFFF;

// Both name filters share the create, delete and move events, and Matches later separates files
// from folders. Size and last write share IN_MODIFY and IN_CLOSE_WRITE. A filter with none of the
// known bits gives 0, which FindFirst rejects.
std::uint32_t InotifyMask(std::uint32_t filter) {
    std::uint32_t mask = 0;
    if ((filter & (kNotifyChangeFileName | kNotifyChangeDirName)) != 0) {
        mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF;
    }
    if ((filter & kNotifyChangeAttributes) != 0) {
        mask |= IN_ATTRIB;
    }
    if ((filter & (kNotifyChangeSize | kNotifyChangeLastWrite)) != 0) {
        mask |= IN_MODIFY | IN_CLOSE_WRITE;
    }
    return mask;
}

// Whether an event is one of the changes of the filter: a file name filter does not see folders
// and a folder name filter does not see files.
bool Matches(const inotify_event& event, std::uint32_t filter) {
    // A rename shows as IN_MOVED_FROM at the old name and IN_MOVED_TO at the new one, and either
    // counts as a name change.
    const bool names = (event.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0;
    if (names) {
        // For example, creating a folder under a filter of only kNotifyChangeFileName skips this
        // branch and matches nothing below.
        const bool folder = (event.mask & IN_ISDIR) != 0;
        if ((filter & (folder ? kNotifyChangeDirName : kNotifyChangeFileName)) != 0) {
            return true;
        }
    }
    if ((event.mask & IN_ATTRIB) != 0 && (filter & kNotifyChangeAttributes) != 0) {
        return true;
    }
    if ((event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) != 0 &&
        (filter & (kNotifyChangeSize | kNotifyChangeLastWrite)) != 0) {
        return true;
    }
    // The folder itself went away: the waiter must look.
    return (event.mask & (IN_DELETE_SELF | IN_IGNORED)) != 0;
}

}  // namespace

// The inotify descriptor, what it watches for, and whether a wait has seen a change since the
// notification was last re-armed.
struct ChangeNotification::Native {
    // mask holds the Windows filter bits, not inotify bits. Watch and Drain interpret it through
    // InotifyMask and Matches.
    Native(int descriptor, std::uint32_t filter, bool subtree)
        : fd(descriptor), mask(filter), watchSubtree(subtree) {}
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    // Closing the inotify descriptor also drops every watch added on it.
    ~Native() { ::close(fd); }

    bool Watch(const std::string& hostFolder);
    // Reads the pending events; true when one of them is a change asked for.
    bool Drain();

    const int fd;
    const std::uint32_t mask;
    const bool watchSubtree;
    // signalled stays true from a successful Wait until FindNext, so repeated waits return at once
    // in between.
    bool signalled = false;
};

ChangeNotification::ChangeNotification(std::unique_ptr<Native> native)
    : native_(std::move(native)) {}

std::unique_ptr<ChangeNotification> ChangeNotification::FindFirst(std::string_view folder,
                                                                  bool watchSubtree,
                                                                  std::uint32_t filter) {
    // This check comes before the path is looked at, so a filter with no usable bits reports
    // invalid parameter even for a missing folder.
    if (InotifyMask(filter) == 0) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    const std::string host = ToHostPath(folder);
    if (host.empty()) {
        return nullptr;
    }
    // stat follows links. A missing path reports through the errno translation, and a path that is
    // not a folder reports kErrorDirectory.
    struct stat st {};
    if (stat(host.c_str(), &st) != 0) {
        SetLastErrorFromErrno(errno, host);
        return nullptr;
    }
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(kErrorDirectory);
        return nullptr;
    }
    // Non-blocking, so Drain reads until the queue is empty without hanging; Wait does its
    // blocking through poll.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    auto native = std::make_unique<Native>(fd, filter, watchSubtree);
    // When the watch fails, native is destroyed on return, which closes the descriptor.
    if (!native->Watch(host)) {
        return nullptr;
    }
    return std::unique_ptr<ChangeNotification>(new ChangeNotification(std::move(native)));
}

ChangeNotification::~ChangeNotification() = default;

bool ChangeNotification::Native::Watch(const std::string& hostFolder) {
    // IN_ONLYDIR refuses a path that is not a folder.
    if (inotify_add_watch(fd, hostFolder.c_str(), InotifyMask(mask) | IN_ONLYDIR) < 0) {
        SetLastErrorFromErrno(errno, hostFolder);
        return false;
    }
    // With watchSubtree, the folders below are walked once, at creation, and each gets its own
    // watch on the same descriptor. A child that cannot be opened or watched is skipped, and the
    // call still reports success.
    if (!watchSubtree) {
        return true;
    }
    DIR* dir = opendir(hostFolder.c_str());
    if (dir == nullptr) {
        return true;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string child = hostFolder + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a symbolic link to a folder is not descended into.
        if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            Watch(child);
        }
    }
    closedir(dir);
    return true;
}

bool ChangeNotification::Native::Drain() {
    // Aligned so event headers can be read in place from the buffer.
    alignas(inotify_event) char buffer[16 * 1024];
    bool changed = false;
    for (;;) {
        // With IN_NONBLOCK, read fails once the queue is empty, which ends the loop.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Every event is consumed even after a match, so the queue is left empty. Each record
            // is the fixed header plus len bytes of name.
            changed = changed || Matches(*event, mask);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return changed;
}

std::uint32_t ChangeNotification::Wait(std::uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so EINTR wake-ups and non-matching events do not stretch the
    // total wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Drains before each poll, so events queued before this call, or since FindNext, signal at
        // once.
        if (native_->signalled || native_->Drain()) {
            native_->signalled = true;
            return kWaitSignalled;
        }
        // -1 makes poll wait without limit when kInfinite is asked for.
        int waitMs = -1;
        if (timeoutMs != kInfinite) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return kWaitTimedOut;
            }
            // For example, with 1500 ms asked and 400 ms spent on non-matching events, poll now
            // waits 1100 ms.
            waitMs = static_cast<int>(left.count());
        }
        pollfd ready{native_->fd, POLLIN, 0};
        // A ready or interrupted poll loops back to drain and check again. Only a failing poll
        // ends the wait with an error.
        const int polled = ::poll(&ready, 1, waitMs);
        if (polled < 0 && errno != EINTR) {
            SetLastErrorFromErrno(errno);
            return kWaitError;
        }
    }
}

// The inotify watches stay active throughout, so only the flag needs clearing.
bool ChangeNotification::FindNext() {
    // Events that came since the last wait stay in the queue and signal the next wait at once.
    native_->signalled = false;
    return true;
}

}  // namespace platform
