// su on a pseudo-terminal: start, the password answer, the start mark and the command's output.
// Linux only: Windows provides logons itself.
#include "platform/security/su_session_posix.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/base/last_error.h"

// Read by BuildEnvironment to start from the caller's own environment.
extern char** environ;

namespace platform::security_detail {
namespace {

// The first of these that this process may execute is used.
constexpr const char* kSuPaths[] = {"/usr/bin/su", "/bin/su"};
constexpr uid_t kNobody = 65534;
// Each wait for output lasts at most this long, so the echo check, the reap and the deadline run
// even when su is silent.
constexpr int kPollSliceMs = 20;
constexpr auto kStartTimeout = std::chrono::seconds(30);
// Exit codes of the child between fork and exec.
constexpr int kExecFailed = 127;
constexpr int kDropFailed = 126;

// Twelve random bytes become 24 hex digits after a fixed prefix. If getrandom fails, the clock's
// count fills the first bytes instead. The mark differs each run, so su's own output cannot
// contain it.
std::string StartMark() {
    unsigned char random[12] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::memcpy(random, &now, sizeof now);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string mark = "marnock-started-";
    for (const unsigned char byte : random) {
        // The high half of each byte comes first; for example, 0xA7 becomes "a7".
        mark.push_back(kHex[byte >> 4]);
        mark.push_back(kHex[byte & 15]);
    }
    return mark;
}

// Each caller entry is kept unless it is "name=" for an overriding name, and the overrides go at
// the end. With LANG overridden, "LANG=de" is dropped but "LANGUAGE=x" is kept, because the
// character after "LANG" is not '='.
std::vector<std::string> BuildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        bool replaced = false;
        for (const auto& [name, value] : overrides) {
            if (text.size() > name.size() && text.substr(0, name.size()) == name &&
                text[name.size()] == '=') {
                replaced = true;
            }
        }
        if (!replaced) {
            entries.emplace_back(text);
        }
    }
    for (const auto& [name, value] : overrides) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

bool EchoIsOff(int master) {
    termios modes{};
    return tcgetattr(master, &modes) == 0 && (modes.c_lflag & ECHO) == 0;
}

// Partial writes continue from where they stopped and EINTR is retried. A write of zero bytes or
// any other error gives false.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

SuSession::~SuSession() {
    if (master_ >= 0) {
        // Closing the master first gives su its hang-up, so the blocking reap that follows does
        // not wait forever.
        close(master_);
    }
    if (pid_ > 0 && !ended_) {
        // The hang-up ends su; wait for it so that no zombie is left.
        Reap(true);
    }
}

// Returns what waitpid returned: 0 while su still runs without waiting, or pid_ once it has been
// reaped. A signal gives 128 plus its number; for example, SIGKILL (9) gives 137. A waitpid error
// also counts as ended, with status 1.
int SuSession::Reap(bool wait) {
    if (ended_) {
        return pid_;
    }
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid_, &status, wait ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == pid_) {
        ended_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (got < 0) {
        ended_ = true;
        status_ = 1;
    }
    return got;
}

std::uint32_t SuSession::Start(const SuRequest& request) {
    const char* su = nullptr;
    for (const char* path : kSuPaths) {
        if (access(path, X_OK) == 0) {
            su = path;
            break;
        }
    }
    if (su == nullptr) {
        return kErrorFileNotFound;
    }
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        return ErrorFromErrno(errno);
    }
    char slaveName[128] = {};
    if (ptsname_r(master_, slaveName, sizeof slaveName) != 0) {
        return ErrorFromErrno(errno);
    }
    // The command's output is relayed byte for byte: no CR added before each line feed.
    termios modes{};
    if (tcgetattr(master_, &modes) == 0) {
        modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(master_, TCSANOW, &modes);
    }

    const std::string mark = StartMark();
    // The shell that su starts prints the mark before running the command, so the mark appears
    // only after su has let the account in.
    const std::string command = "printf '%s\\n' " + mark + "; " + request.command;
    // "--" ends su's options, so a user name cannot be read as an option.
    std::vector<std::string> arguments = {"su", "-s", "/bin/sh", "-c", command, "--", request.user};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // The environment and both arrays are built before fork, so the child only has to hand
    // prepared pointers to execve.
    std::vector<std::string> environment = BuildEnvironment(request.environment);
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) {
        return ErrorFromErrno(errno);
    }
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        setsid();
        const int slave = open(slaveName, O_RDWR);
        if (slave < 0) {
            _exit(kExecFailed);
        }
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        // Every descriptor from 3 upward is closed, including the master, so su inherits nothing
        // but the terminal.
        close_range(3, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Under root, su would not ask for a password, so the child first becomes uid and gid
        // 65534. Groups and gid are changed before uid because after setuid they could no longer
        // be changed.
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
            _exit(kDropFailed);
        }
        execve(su, argv.data(), envp.data());
        _exit(kExecFailed);
    }

    std::string chatter;
    bool passwordSent = false;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    for (;;) {
        pollfd watch{master_, POLLIN, 0};
        const int ready = poll(&watch, 1, kPollSliceMs);
        if (ready > 0) {
            char buffer[4096];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) {
                chatter.append(buffer, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // Every end of the terminal closed: su has ended without letting us in.
                break;
            }
        }
        // The mark must end a line. Everything after it and its line feed is the command's early
        // output, which is kept for Finish.
        const std::size_t at = chatter.find(mark + "\n");
        if (at != std::string::npos) {
            pending_ = chatter.substr(at + mark.size() + 1);
            // What came before the mark may hold su's prompt and the terminal's traffic around the
            // password, so it is wiped.
            SecureZero(chatter.data(), chatter.size());
            return kErrorSuccess;
        }
        // su turns the echo off only to read the password, whatever language it asks in.
        if (!passwordSent && EchoIsOff(master_)) {
            // The password line lives in a SecureBytes, so it is wiped when the block ends. A null
            // password sends only the line feed.
            SecureBytes line;
            if (request.password != nullptr) {
                line.Append(request.password->Data(), request.password->Size());
            }
            line.Push('\n');
            WriteAll(master_, line.Data(), line.Size());
            passwordSent = true;
        }
        // The loop stops only once su has been reaped and nothing was read in this slice, so
        // output that arrived just before su ended is still searched.
        if (Reap(false) == pid_ && ready <= 0) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            Reap(true);
            return kErrorTimeout;
        }
    }
    Reap(true);
    // 127 before any password was sent means su never ran. After the password, 127 could be the
    // exit status of the shell su started, so it counts as a refusal.
    if (status_ == kExecFailed && !passwordSent) {
        return kErrorFileNotFound;
    }
    if (status_ == kDropFailed) {
        return kErrorAccessDenied;
    }
    return kErrorLogonFailure;
}

void SuSession::Relay(std::FILE* relay, const char* data, std::size_t size) {
    if (relay != nullptr && size > 0) {
        // Each chunk is flushed, so the command's output appears as it is written.
        std::fwrite(data, 1, size, relay);
        std::fflush(relay);
    }
}

int SuSession::Finish(std::FILE* relay) {
    Relay(relay, pending_.data(), pending_.size());
    pending_.clear();
    // Until su has ended; a program the command left running may hold the terminal longer,
    // so the end of su, not the end of the terminal, ends the wait.
    bool open = true;
    while (open) {
        pollfd watch{master_, POLLIN, 0};
        // Once su has ended, poll does not wait: what is already buffered is read, and the loop
        // stops at the first empty poll.
        const int ready = poll(&watch, 1, ended_ ? 0 : kPollSliceMs * 5);
        if (ready > 0) {
            char buffer[4096];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) {
                Relay(relay, buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // A read of zero or an error other than EINTR means no end of the terminal is open any
            // longer.
            open = false;
        } else if (ended_) {
            open = false;
        }
        // Checked every turn, so the end of su can stop the loop while a leftover program still
        // holds the terminal.
        Reap(false);
    }
    // Waits for su if the terminal closed before su had been reaped.
    Reap(true);
    return status_;
}

}  // namespace platform::security_detail
