// Process handles over fork and exec: one reaper thread waits for every child the layer
// starts, so none is left a zombie, and keeps its exit code for the handles.
#include "platform/processes/process.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/event.h"
#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/base/sysroot.h"
#include "platform/files/host_file_posix.h"
#include "platform/processes/process_spawn_posix.h"

namespace platform {
namespace process_detail {
namespace {

// Wraps the pidfd_open system call through syscall and returns the descriptor, or a negative value
// with errno set. CreateProcess puts even a failed result into the Child unchecked; the reaper's
// Loop then sees a negative Pidfd and falls back to timed polling.
int PidfdOpen(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Signals through the descriptor rather than the id, so the signal reaches the process the
// descriptor was opened on even if that id has since been given to another process.
int PidfdSendSignal(int pidfd, int sig) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// The exit code Windows reports for a process ended by what the signal stands for.
std::uint32_t ExitCodeOfSignal(int sig) {
    // Any signal not listed below, such as SIGTERM or SIGKILL, gives 1.
    constexpr std::uint32_t kAccessViolation = 0xC0000005;
    constexpr std::uint32_t kIllegalInstruction = 0xC000001D;
    constexpr std::uint32_t kIntegerDivideByZero = 0xC0000094;
    constexpr std::uint32_t kControlCExit = 0xC000013A;
    switch (sig) {
        case SIGSEGV:
        case SIGBUS:
            return kAccessViolation;
        case SIGILL:
            return kIllegalInstruction;
        case SIGFPE:
            return kIntegerDivideByZero;
        case SIGINT:
        case SIGQUIT:
            return kControlCExit;
        case SIGABRT:
            return 3;  // what abort() leaves on Windows
        default:
            return 1;
    }
}

}  // namespace

// One process the layer knows: its own child, which it reaps, or another process opened by id.
class Child {
public:
    // The Child holds pidfd in a const host::Fd for its whole life, and pidfd may be negative.
    // ours decides how it learns of the end: the reaper's waitid for our own children, polling the
    // descriptor for any other process.
    Child(pid_t pid, bool ours, int pidfd) : pid_(pid), ours_(ours), pidfd_(pidfd) {}

    pid_t Pid() const { return pid_; }
    bool Ours() const { return ours_; }
    int Pidfd() const { return pidfd_.Get(); }

    // Reaps our child if it has ended; true once it has.
    bool TryReap() {
        // In the shown code only the reaper thread calls this, once per Loop pass. The lock keeps
        // ended_ and exitCode_ consistent with Wait, ExitCode and Terminate.
        std::lock_guard lock(mutex_);
        if (ended_) {
            return true;
        }
        // With WNOHANG, waitid returns at once; a child still running leaves si_pid at 0, which
        // the zeroed info makes reliable.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG) != 0) {
            // Somebody else reaped it: the code is lost, the process is gone.
            if (errno == ECHILD) {
                // Recording code 1 still wakes every waiter; errors other than ECHILD leave the
                // child live for the next pass.
                MarkEnded(1);
            }
            return ended_;
        }
        if (info.si_pid == 0) {
            return false;
        }
        if (info.si_code == CLD_EXITED) {
            MarkEnded(static_cast<std::uint32_t>(info.si_status));
        } else if (terminating_ && info.si_status == SIGKILL) {
            MarkEnded(terminateCode_);
        } else {
            MarkEnded(ExitCodeOfSignal(info.si_status));
        }
        return true;
    }

    bool Wait(std::uint32_t timeoutMs) {
        // For our child, the reaper sets ended_ and notifies; the predicate absorbs spurious
        // wakeups. The result is true once ended and false on timeout.
        if (ours_) {
            std::unique_lock lock(mutex_);
            if (timeoutMs == kInfinite) {
                endedChanged_.wait(lock, [this] { return ended_; });
                return true;
            }
            // wait_for with a predicate returns the predicate's final value, so a child that ends
            // right at the deadline still counts as ended.
            return endedChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                          [this] { return ended_; });
        }
        // Another process: its descriptor becomes readable when it ends.
        pollfd fd{pidfd_.Get(), POLLIN, 0};
        // The deadline is fixed once so that a poll restarted after EINTR waits only the time
        // left: asked for 500 ms and interrupted after 300, the next poll waits about 200.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int wait = -1;
            if (timeoutMs != kInfinite) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                // Clamped at 0 so that a deadline already passed still makes one poll that does
                // not block, instead of a negative wait, which poll treats as infinite.
                wait = static_cast<int>(std::max<std::int64_t>(0, left.count()));
            }
            const int ready = poll(&fd, 1, wait);
            if (ready > 0) {
                std::lock_guard lock(mutex_);
                // A foreign process's exit code cannot be read from its descriptor, so only ended_
                // is set and exitCode_ stays kStillActive.
                ended_ = true;
                return true;
            }
            // Only EINTR goes round again; a timeout or any other poll error reports the process
            // as not ended.
            if (ready == 0 || errno != EINTR) {
                return false;
            }
        }
    }

    bool ExitCode(std::uint32_t& code) {
        if (!ours_) {
            // A single poll that does not block refreshes ended_ for a foreign process before it
            // is read.
            Wait(0);
        }
        std::lock_guard lock(mutex_);
        if (!ended_) {
            // A process still running yields kStillActive with success; a foreign process that has
            // ended fails with access denied because its code is unknown.
            code = kStillActive;
            return true;
        }
        if (!ours_) {
            SetLastError(kErrorAccessDenied);
            return false;
        }
        code = exitCode_;
        return true;
    }

    bool Terminate(std::uint32_t code) {
        if (!ours_) {
            Wait(0);
        }
        std::lock_guard lock(mutex_);
        if (ended_) {
            SetLastError(kErrorAccessDenied);
            return false;
        }
        // The first call's code wins: after Terminate(5), a Terminate(7) still sends SIGKILL, but
        // the reaper records 5.
        if (!terminating_) {
            terminating_ = true;
            terminateCode_ = code;
        }
        // Holding mutex_ keeps TryReap from reaping in between, so our child's id still names it,
        // a zombie at worst, and kill by id reaches the right process.
        const int sent = ours_ ? kill(pid_, SIGKILL) : PidfdSendSignal(pidfd_.Get(), SIGKILL);
        // ESRCH means the process is already gone, which counts as success.
        if (sent != 0 && errno != ESRCH) {
            SetLastErrorFromErrno(errno);
            return false;
        }
        return true;
    }

private:
    // Called with mutex_ held; notify_all wakes every Wait on this child.
    void MarkEnded(std::uint32_t code) {
        exitCode_ = code;
        ended_ = true;
        endedChanged_.notify_all();
    }

    const pid_t pid_;
    const bool ours_;
    const host::Fd pidfd_;
    std::mutex mutex_;
    std::condition_variable endedChanged_;
    // ended_ is set by TryReap for our child and by Wait for a foreign one; exitCode_ holds
    // kStillActive until then.
    bool ended_ = false;
    std::uint32_t exitCode_ = kStillActive;
    // These let TryReap report the Terminate code when the child dies of SIGKILL.
    bool terminating_ = false;
    std::uint32_t terminateCode_ = 0;
};

namespace {

// Waits for every child of the layer on one thread, with each child's process descriptor.
class Reaper {
public:
    static Reaper& Get() {
        // A function-local static is built on first use, with thread-safe initialisation, and
        // destroyed at program exit, where the destructor stops and joins the thread.
        static Reaper reaper;
        return reaper;
    }

    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;
    ~Reaper() {
        {
            std::lock_guard lock(mutex_);
            // stopping_ is read only at the top of each Loop pass, so a pass already under way
            // finishes before the thread returns.
            stopping_ = true;
        }
        Wake();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // The thread starts with the first child. Wake interrupts a poll built before this child was
    // added, so the next pass includes its descriptor.
    void Adopt(const std::shared_ptr<Child>& child) {
        {
            std::lock_guard lock(mutex_);
            live_.push_back(child);
            if (!thread_.joinable()) {
                thread_ = std::thread([this] { Loop(); });
            }
        }
        Wake();
    }

    // Our child of that id that has not been reaped yet.
    std::shared_ptr<Child> Find(pid_t pid) {
        // Only children still in live_ are found; once reaped, a child is dropped, and OpenProcess
        // on its id falls through to pidfd_open.
        std::lock_guard lock(mutex_);
        for (const auto& child : live_) {
            if (child->Pid() == pid) {
                return child;
            }
        }
        return nullptr;
    }

private:
    // An eventfd counter serves as the wake channel; it does not block, so the drain read in Loop
    // returns at once when nothing was written.
    Reaper() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    void Wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake_.Get(), &one, sizeof one);
    }

    // Each pass copies live_ under the lock, polls the wake descriptor and every child's
    // descriptor without the lock, then tries to reap every watched child, not only the ready
    // ones.
    void Loop() {
        for (;;) {
            std::vector<std::shared_ptr<Child>> watched;
            // Slot 0 always holds the wake descriptor.
            std::vector<pollfd> fds{{wake_.Get(), POLLIN, 0}};
            bool withoutDescriptor = false;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) {
                    return;
                }
                watched = live_;
            }
            for (const auto& child : watched) {
                if (child->Pidfd() >= 0) {
                    fds.push_back({child->Pidfd(), POLLIN, 0});
                } else {
                    withoutDescriptor = true;
                }
            }
            // A kernel without process descriptors is polled instead.
            poll(fds.data(), fds.size(), withoutDescriptor ? 20 : -1);
            std::uint64_t count = 0;
            // Reading resets the eventfd counter to 0 so the next poll blocks again; with no wake
            // pending it fails with EAGAIN and changes nothing.
            [[maybe_unused]] const ssize_t drained = read(wake_.Get(), &count, sizeof count);
            std::vector<std::shared_ptr<Child>> ended;
            for (const auto& child : watched) {
                if (child->TryReap()) {
                    ended.push_back(child);
                }
            }
            std::lock_guard lock(mutex_);
            // Only reaped children are erased, so children adopted during this pass stay in live_.
            // Handles keep reaped children alive through shared_ptr, so their state and code
            // remain readable.
            std::erase_if(live_, [&ended](const std::shared_ptr<Child>& child) {
                return std::find(ended.begin(), ended.end(), child) != ended.end();
            });
        }
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<Child>> live_;
    bool stopping_ = false;
    host::Fd wake_;
    std::thread thread_;
};

}  // namespace
}  // namespace process_detail

using process_detail::Child;
using process_detail::Reaper;

std::uint32_t ProcessHandle::Id() const {
    // An empty or closed handle gives 0.
    return child_ ? static_cast<std::uint32_t>(child_->Pid()) : 0;
}

std::uint32_t ProcessHandle::Wait(std::uint32_t timeoutMs) {
    if (!child_) {
        SetLastError(kErrorInvalidHandle);
        return kWaitFailed;
    }
    // An empty handle is the only case that yields kWaitFailed.
    return child_->Wait(timeoutMs) ? kWaitObject0 : kWaitTimeout;
}

bool ProcessHandle::GetExitCode(std::uint32_t& exitCode) {
    if (!child_) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    return child_->ExitCode(exitCode);
}

bool ProcessHandle::Terminate(std::uint32_t exitCode) {
    if (!child_) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    return child_->Terminate(exitCode);
}

void ProcessHandle::Close() {
    // The reaper holds its own reference until it reaps the child, so closing a handle does not
    // stop the reaping.
    child_.reset();
}

bool CreateProcess(std::string_view applicationName, std::string_view commandLine,
                   bool inheritHandles, std::uint32_t creationFlags,
                   std::string_view currentDirectory, const StartupInfo& /*startup*/,
                   ProcessInformation& info) {
    process_detail::SpawnRequest request;
    if (!process_detail::ResolveCommandLine(applicationName, commandLine, request.hostProgram,
                                            request.arguments)) {
        return false;
    }
    // An empty directory leaves the child in this process's current directory; a directory that
    // ToHostPath cannot translate fails the call.
    if (!currentDirectory.empty()) {
        request.hostDirectory = ToHostPath(currentDirectory);
        if (request.hostDirectory.empty()) {
            return false;
        }
    }
    request.inheritHandles = inheritHandles;
    request.newProcessGroup = (creationFlags & kCreateNewProcessGroup) != 0;
    request.environment.emplace_back("MARNOCK_SYSROOT", SysrootDir());
    // The reaper runs before the first child exists, so none can end unseen.
    Reaper& reaper = Reaper::Get();
    pid_t pid = 0;
    if (!process_detail::Spawn(request, pid)) {
        return false;
    }
    // The child is not yet reaped, so its id cannot have been reused before pidfd_open runs here.
    auto child = std::make_shared<Child>(pid, true, process_detail::PidfdOpen(pid));
    reaper.Adopt(child);
    info.process = ProcessHandle(std::move(child));
    info.processId = static_cast<std::uint32_t>(pid);
    return true;
}

bool OpenProcess(std::uint32_t processId, ProcessHandle& handle) {
    // The handle is cleared first, so it stays empty on any failure.
    handle.Close();
    const auto pid = static_cast<pid_t>(processId);
    // Ids above 0x7FFFFFFF turn negative through the cast and are refused, like 0.
    if (pid <= 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    // An id of one of our unreaped children returns the same Child, so the new handle shares waits
    // and exit codes with the creating one.
    if (auto child = Reaper::Get().Find(pid)) {
        handle = ProcessHandle(std::move(child));
        return true;
    }
    const int pidfd = process_detail::PidfdOpen(pid);
    if (pidfd < 0) {
        SetLastError(errno == ESRCH ? kErrorInvalidParameter : ErrorFromErrno(errno));
        return false;
    }
    // A foreign process: waits go through its descriptor, and its exit code is never available.
    handle = ProcessHandle(std::make_shared<Child>(pid, false, pidfd));
    return true;
}

bool GenerateConsoleCtrlEvent(std::uint32_t ctrlEvent, std::uint32_t processGroupId) {
    // Ctrl+C maps to SIGINT, Ctrl+Break to SIGQUIT, and any other event to 0, which is refused
    // below.
    const int sig = ctrlEvent == kCtrlCEvent ? SIGINT : ctrlEvent == kCtrlBreakEvent ? SIGQUIT : 0;
    // Group 0 would be every process of our own console, ourselves included: refused.
    if (sig == 0 || processGroupId == 0 || processGroupId > 0x7FFFFFFF) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    // Windows disables Ctrl+C in a new process group: the call succeeds and no process of the
    // group receives it. Only Ctrl+Break is delivered; the group must exist all the same.
    if (kill(-static_cast<pid_t>(processGroupId), ctrlEvent == kCtrlCEvent ? 0 : sig) != 0) {
        // A negative id addresses the whole group, e.g. group 1234 becomes kill(-1234, 0) for
        // Ctrl+C, which only checks that the group exists.
        SetLastError(errno == ESRCH ? kErrorInvalidParameter : ErrorFromErrno(errno));
        return false;
    }
    return true;
}

std::string FindProgram(std::string_view program) {
    return process_detail::FindProgramFile(program);
}

std::uint32_t GetCurrentProcessId() {
    return static_cast<std::uint32_t>(getpid());
}

std::uint32_t GetCurrentThreadId() {
    return static_cast<std::uint32_t>(gettid());
}

void TerminateCurrentProcessNow() {
    // SIGKILL cannot be caught or ignored; the loop keeps control from returning in the moment
    // before the signal takes effect.
    for (;;) {
        kill(getpid(), SIGKILL);
    }
}

}  // namespace platform
