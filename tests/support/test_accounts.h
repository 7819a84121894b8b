// Accounts with known passwords for tests, seen only inside this test process: a private mount
// namespace in which a copy of the account database, with the test accounts added, is bound
// over the real one, so that su checks real passwords and nothing outside the test changes.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// The password of every test account (root's too, inside the namespace).
constexpr const char* kTestPassword = "Secr3t pw";
// Its SHA-512 crypt form, made once with `openssl passwd -6 -salt abcdefgh 'Secr3t pw'`.
constexpr const char* kTestPasswordHash =
    "$6$abcdefgh$tZ.ldRHu3XcB8fEi58/rGAlGAXK3iHQF4g//XeE0V4qxZXxF.VMQQ8bx/ExR1xOKtdt7IV5tUtCtOG/"
    "cbadPV.";

// The account that runs the program under test, and a valid account that is no administrator.
constexpr uid_t kRunnerUid = 61002;
constexpr const char* kRunnerName = "mkrunner";
constexpr uid_t kPlainUid = 61001;
constexpr const char* kPlainName = "mkplain";

class TestAccounts {
public:
    // Empty when the accounts are in place, else why they cannot be (the test then skips and
    // says so).
    std::string Setup() {
        if (geteuid() != 0) {
            return "needs root to make a private mount namespace for its test accounts";
        }
        if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1) {
            return "runs with no-new-privileges, so su cannot check a password";
        }
        if (access("/usr/bin/su", X_OK) != 0 && access("/bin/su", X_OK) != 0) {
            return "the system has no su";
        }
        if (unshare(CLONE_NEWNS) != 0) {
            return std::string("unshare(CLONE_NEWNS) failed: ") + std::strerror(errno);
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("cannot make the mounts private: ") + std::strerror(errno);
        }
        char pattern[] = "/tmp/marnock-accounts-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return "cannot make a folder for the account files";
        }
        dir_ = pattern;
        const std::string password = kTestPasswordHash;
        std::string passwd = Read("/etc/passwd");
        std::string shadow;
        std::istringstream shadowIn(Read("/etc/shadow"));
        for (std::string line; std::getline(shadowIn, line);) {
            if (line.rfind("root:", 0) == 0) {
                const auto rest = line.find(':', 5);
                line = "root:" + password + line.substr(rest);
            }
            shadow += line + "\n";
        }
        std::string group = Read("/etc/group");
        for (const auto& [name, uid] :
             {std::pair{kRunnerName, kRunnerUid}, std::pair{kPlainName, kPlainUid}}) {
            const std::string id = std::to_string(uid);
            passwd += std::string(name) + ":x:" + id + ":" + id + "::/tmp:/bin/sh\n";
            shadow += std::string(name) + ":" + password + ":19000:0:99999:7:::\n";
            group += std::string(name) + ":x:" + id + ":\n";
        }
        for (const auto& [file, text] : {std::pair{"passwd", &passwd}, std::pair{"shadow", &shadow},
                                         std::pair{"group", &group}}) {
            const std::string path = dir_ + "/" + file;
            std::ofstream(path) << *text;
            chmod(path.c_str(), std::string(file) == "shadow" ? 0600 : 0644);
            const std::string target = std::string("/etc/") + file;
            if (mount(path.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                return "cannot bind the account files: " + std::string(std::strerror(errno));
            }
        }
        return {};
    }

    ~TestAccounts() {
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

private:
    static std::string Read(const char* path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string dir_;
};

// Whether the account can run the program (every folder on its way must let it through).
inline bool UserCanRun(uid_t uid, const std::string& program) {
    const pid_t child = fork();
    if (child == 0) {
        const gid_t gid = static_cast<gid_t>(uid);
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
            _exit(2);
        }
        _exit(access(program.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// What a program run on a terminal showed and how it ended.
struct TerminalRun {
    int exitCode = -1;
    std::string terminal;  // what it wrote to its terminal (standard output too)
    std::string errors;    // its standard error
};

// Runs a program as the user, in a session of its own. With a terminal, standard input and
// output are a new pseudo-terminal that is its controlling terminal, and each time it asks for
// "User name" or "Password" the next answer is typed with Enter; without, it has no terminal
// and reads /dev/null. Standard error is kept apart.
inline TerminalRun RunAsUserOnTerminal(uid_t uid, const std::string& program,
                                       const std::vector<std::string>& args,
                                       const std::vector<std::string>& answers,
                                       bool withTerminal = true) {
    TerminalRun run;
    int master = -1;
    char slaveName[128] = {};
    if (withTerminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        ptsname_r(master, slaveName, sizeof slaveName);
    }
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        return run;
    }
    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argvText) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        int in = withTerminal ? open(slaveName, O_RDWR) : open("/dev/null", O_RDWR);
        if (withTerminal) {
            ioctl(in, TIOCSCTTY, 0);
        }
        dup2(in, STDIN_FILENO);
        dup2(in, STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        const gid_t gid = static_cast<gid_t>(uid);
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
            _exit(126);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(errPipe[1]);
    std::size_t answered = 0;
    std::size_t asked = 0;
    bool terminalOpen = withTerminal;
    bool errorsOpen = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while ((terminalOpen || errorsOpen) && std::chrono::steady_clock::now() < deadline) {
        pollfd fds[2] = {{terminalOpen ? master : -1, POLLIN, 0},
                         {errorsOpen ? errPipe[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, 100) <= 0) {
            int status = 0;
            if (!errorsOpen && waitpid(child, &status, WNOHANG) == child) {
                run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            continue;
        }
        char buffer[4096];
        if (terminalOpen && fds[0].revents != 0) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) {
                terminalOpen = false;
            } else {
                run.terminal.append(buffer, static_cast<std::size_t>(n));
            }
        }
        if (errorsOpen && fds[1].revents != 0) {
            const ssize_t n = read(errPipe[0], buffer, sizeof buffer);
            if (n <= 0) {
                errorsOpen = false;
            } else {
                run.errors.append(buffer, static_cast<std::size_t>(n));
            }
        }
        std::size_t questions = 0;
        for (const char* question : {"User name", "Password: "}) {
            for (auto at = run.terminal.find(question); at != std::string::npos;
                 at = run.terminal.find(question, at + 1)) {
                ++questions;
            }
        }
        if (questions > asked && answered < answers.size()) {
            asked = questions;
            const std::string line = answers[answered++] + "\r";
            [[maybe_unused]] const ssize_t written = write(master, line.data(), line.size());
        }
    }
    if (run.exitCode < 0) {
        int status = 0;
        if (waitpid(child, &status, 0) == child && WIFEXITED(status)) {
            run.exitCode = WEXITSTATUS(status);
        }
    }
    close(errPipe[0]);
    if (master >= 0) {
        close(master);
    }
    return run;
}

}  // namespace testing_support
