// Finding the program of a command line and starting it with fork and exec.
// Linux only: Windows starts programs from command lines itself.
#include "platform/processes/process_spawn_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/base/command_line_split.h"
#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/base/sysroot.h"
#include "platform/base/system_folders.h"
#include "platform/files/host_file_posix.h"

extern char** environ;

namespace platform::process_detail {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A file that may be started: it exists and is not a folder.
bool IsProgramFile(const std::string& host) {
    struct stat st {};
    return !host.empty() && stat(host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool HasExtension(std::string_view name) {
    const auto separator = name.find_last_of("\\/");
    const std::string_view last =
        separator == std::string_view::npos ? name : name.substr(separator + 1);
    const auto dot = last.find_last_of('.');
    return dot != std::string_view::npos && dot > 0;
}

// The file in one folder (a Windows or host path), as written or with ".exe".
std::string FindIn(const std::string& folder, std::string_view name, bool hostFolder) {
    const std::string joined = folder + (hostFolder ? "/" : "\\") + std::string(name);
    std::string host = ToHostPath(joined);
    if (IsProgramFile(host)) {
        return host;
    }
    if (!HasExtension(name)) {
        host = ToHostPath(joined + ".exe");
        if (IsProgramFile(host)) {
            return host;
        }
    }
    return {};
}

// Whether a readable file holds a program: an ELF image or a "#!" script. True for a file that
// cannot be read: exec then gives the reason.
bool HoldsProgram(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    if (!in.is_open()) {
        return true;
    }
    char magic[4] = {};
    in.read(magic, sizeof magic);
    const bool elf = in.gcount() == 4 && std::memcmp(magic,
                                                     "\x7f"
                                                     "ELF",
                                                     4) == 0;
    const bool script = in.gcount() >= 2 && magic[0] == '#' && magic[1] == '!';
    return elf || script;
}

// Windows lets a readable file that holds a program run; here the execute permission decides,
// so a program file of ours that lacks it (a freshly downloaded installer) is given it.
void MakeRunnable(const std::string& host) {
    if (access(host.c_str(), X_OK) == 0) {
        return;
    }
    struct stat st {};
    if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        return;
    }
    mode_t mode = st.st_mode | S_IXUSR;
    if ((mode & S_IRGRP) != 0) {
        mode |= S_IXGRP;
    }
    if ((mode & S_IROTH) != 0) {
        mode |= S_IXOTH;
    }
    chmod(host.c_str(), mode & 07777);
}

struct Message {
    std::int32_t kind;
    std::int32_t value;
};
constexpr std::int32_t kMessagePid = 1;
constexpr std::int32_t kMessageErrno = 2;

// Only async-signal-safe calls from here on in the child.
void Report(int fd, std::int32_t kind, std::int32_t value) {
    const Message message{kind, value};
    while (write(fd, &message, sizeof message) < 0 && errno == EINTR) {
    }
}

[[noreturn]] void FailInChild(int fd) {
    Report(fd, kMessageErrno, errno);
    _exit(127);
}

void ResetSignals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (const int sig :
         {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2}) {
        sigaction(sig, &defaults, nullptr);
    }
}

// Closes every descriptor from 3 up except the one that reports back and the gate (-1: none).
void CloseAbove2Except(int keep, int gate) {
    unsigned from = 3;
    for (const int kept : {std::min(keep, gate), std::max(keep, gate)}) {
        if (kept >= static_cast<int>(from)) {
            if (kept > static_cast<int>(from)) {
                close_range(from, static_cast<unsigned>(kept - 1), 0);
            }
            from = static_cast<unsigned>(kept) + 1;
        }
    }
    close_range(from, ~0u, 0);
}

// The child's wait at the gate: one byte means go; the end of the pipe (the parent said no, or
// ended) means the program is never run.
void WaitAtGate(int gate) {
    if (gate < 0) {
        return;
    }
    char go = 0;
    ssize_t got = 0;
    while ((got = read(gate, &go, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1) {
        _exit(127);
    }
    close(gate);
}

[[noreturn]] void RunChild(const SpawnRequest& request, char* const* argv, char* const* envp,
                           int reportFd, int devNull, int output, int gate, int gateWriter) {
    // Only the parent may open the gate: its end of the pipe must end with it.
    if (gateWriter >= 0) {
        close(gateWriter);
    }
    if (request.detached) {
        const pid_t grandchild = fork();
        if (grandchild < 0) {
            FailInChild(reportFd);
        }
        if (grandchild > 0) {
            _exit(0);
        }
        // The program's process tells its id itself, once it leads its session: whoever learns
        // the id can end the whole group from then on.
        setsid();
        Report(reportFd, kMessagePid, getpid());
        dup2(devNull, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
    } else if (request.newProcessGroup) {
        setpgid(0, 0);
    }
    ResetSignals();
    if (request.detached || !request.inheritHandles) {
        CloseAbove2Except(reportFd, gate);
    }
    WaitAtGate(gate);
    if (!request.hostDirectory.empty() && chdir(request.hostDirectory.c_str()) != 0) {
        FailInChild(reportFd);
    }
    execve(request.hostProgram.c_str(), argv, envp);
    FailInChild(reportFd);
}

}  // namespace

std::string FindProgramFile(std::string_view program) {
    if (program.empty()) {
        SetLastError(kErrorFileNotFound);
        return {};
    }
    if (HasFolder(program)) {
        std::string host = ToHostPath(program);
        if (host.empty()) {
            return {};
        }
        if (IsProgramFile(host)) {
            return host;
        }
        if (!HasExtension(program) && IsProgramFile(host + ".exe")) {
            return host + ".exe";
        }
        SetLastErrorFromErrno(ENOENT, host);
        return {};
    }
    std::vector<std::pair<std::string, bool>> folders = {
        {FolderOf(GetModuleFileName()), false},
        {GetCurrentDirectory(), false},
        {GetWindowsDirectory() + "\\System32", false},
        {GetWindowsDirectory(), false},
    };
    if (const char* path = std::getenv("PATH"); path != nullptr) {
        std::string_view rest = path;
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (!entry.empty() && entry.front() == '/') {
                folders.emplace_back(std::string(entry), true);
            }
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    for (const auto& [folder, host] : folders) {
        if (folder.empty()) {
            continue;
        }
        std::string found = FindIn(folder, program, host);
        if (!found.empty()) {
            return found;
        }
    }
    SetLastError(kErrorFileNotFound);
    return {};
}

bool ResolveCommandLine(std::string_view applicationName, std::string_view commandLine,
                        std::string& hostProgram, std::vector<std::string>& arguments) {
    arguments = SplitCommandLine(commandLine);
    if (!applicationName.empty()) {
        hostProgram = ToHostPath(applicationName);
        if (hostProgram.empty()) {
            return false;
        }
        if (!IsProgramFile(hostProgram)) {
            SetLastErrorFromErrno(ENOENT, hostProgram);
            return false;
        }
        if (arguments.empty()) {
            arguments.emplace_back(applicationName);
        }
        return true;
    }
    if (arguments.empty()) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    std::size_t start = 0;
    while (start < commandLine.size() && IsBlank(commandLine[start])) {
        ++start;
    }
    const std::string_view text = commandLine.substr(start);
    if (text.front() == '"') {
        hostProgram = FindProgramFile(arguments.front());
        return !hostProgram.empty();
    }
    // An unquoted program part may hold blanks: Windows tries the text up to each blank in
    // turn, shortest first, and the rest of the line holds the arguments.
    std::uint32_t firstError = kErrorSuccess;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = text.find_first_of(" \t", pos);
        const std::string_view candidate = text.substr(0, end);
        if (candidate.find('"') != std::string_view::npos) {
            break;
        }
        hostProgram = FindProgramFile(candidate);
        if (!hostProgram.empty()) {
            arguments = SplitCommandLine(end == std::string_view::npos ? std::string_view()
                                                                       : text.substr(end));
            arguments.insert(arguments.begin(), std::string(candidate));
            return true;
        }
        if (firstError == kErrorSuccess) {
            firstError = GetLastError();
        }
        if (end == std::string_view::npos) {
            break;
        }
        pos = end;
        while (pos < text.size() && IsBlank(text[pos])) {
            ++pos;
        }
        if (pos >= text.size()) {
            break;
        }
    }
    SetLastError(firstError == kErrorSuccess ? kErrorFileNotFound : firstError);
    return false;
}

bool Spawn(const SpawnRequest& request, pid_t& pid) {
    // A file that holds no program is refused as Windows refuses it, whatever its mode says.
    if (!HoldsProgram(request.hostProgram)) {
        SetLastError(kErrorBadExeFormat);
        return false;
    }
    MakeRunnable(request.hostProgram);

    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    std::vector<char*> argv;
    for (const auto& argument : request.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        bool replaced = false;
        for (const auto& [name, value] : request.environment) {
            replaced = replaced || (text.size() > name.size() && text[name.size()] == '=' &&
                                    text.compare(0, name.size(), name) == 0);
        }
        if (!replaced) {
            entries.emplace_back(text);
        }
    }
    for (const auto& [name, value] : request.environment) {
        entries.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    host::Fd devNull;
    host::Fd output;
    if (request.detached) {
        devNull.Reset(open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!request.outputPath.empty()) {
            output.Reset(
                open(request.outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        }
        if (!output.IsOpen()) {
            output.Reset(open("/dev/null", O_WRONLY | O_CLOEXEC));
        }
        if (!devNull.IsOpen() || !output.IsOpen()) {
            SetLastErrorFromErrno(errno);
            return false;
        }
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    host::Fd readEnd(pipeFds[0]);
    host::Fd writeEnd(pipeFds[1]);
    // The gate the new process waits at before it runs the program (see beforeExec). Its write
    // end is close-on-exec, so that no program this process starts keeps it open, and the child
    // closes its copy at once: when this process ends, the pipe's end is seen.
    host::Fd gateRead;
    host::Fd gateWrite;
    if (request.beforeExec) {
        int gateFds[2];
        if (pipe2(gateFds, O_CLOEXEC) != 0) {
            SetLastErrorFromErrno(errno);
            return false;
        }
        gateRead.Reset(gateFds[0]);
        gateWrite.Reset(gateFds[1]);
    }

    const pid_t child = fork();
    if (child < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    if (child == 0) {
        RunChild(request, argv.data(), envp.data(), writeEnd.Get(), devNull.Get(), output.Get(),
                 gateRead.IsOpen() ? gateRead.Get() : -1,
                 gateWrite.IsOpen() ? gateWrite.Get() : -1);
    }
    writeEnd.Reset();
    if (request.newProcessGroup && !request.detached) {
        // Also here, so that a control event sent right after the start finds the group.
        setpgid(child, child);
    }

    // Calls beforeExec once the process is known, and opens the gate or closes it for good.
    // This end of the gate's read side stays open until then, so that writing to a child that
    // has died meanwhile cannot raise SIGPIPE here.
    bool allowed = true;
    std::uint32_t refusal = kErrorSuccess;
    const auto passGate = [&](pid_t process) {
        if (!gateWrite.IsOpen()) {
            return;
        }
        allowed = request.beforeExec(process);
        if (allowed) {
            const char go = 1;
            while (write(gateWrite.Get(), &go, 1) < 0 && errno == EINTR) {
            }
        } else {
            refusal = GetLastError();
        }
        gateWrite.Reset();
        gateRead.Reset();
    };
    pid_t started = request.detached ? 0 : child;
    if (!request.detached) {
        passGate(child);
    }
    int failure = 0;
    Message message{};
    for (;;) {
        const ssize_t got = read(readEnd.Get(), &message, sizeof message);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != static_cast<ssize_t>(sizeof message)) {
            break;
        }
        if (message.kind == kMessagePid) {
            started = message.value;
            passGate(started);
        } else if (message.kind == kMessageErrno) {
            failure = message.value;
        }
    }
    // A process that never reported its id never passed the gate: it runs nothing.
    gateWrite.Reset();
    if (request.detached || failure != 0 || !allowed) {
        // The intermediate process, or a child that never ran the program.
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (!allowed) {
        SetLastError(refusal);
        return false;
    }
    if (failure != 0 || started <= 0) {
        SetLastErrorFromErrno(failure != 0 ? failure : ECHILD, request.hostProgram);
        return false;
    }
    pid = started;
    return true;
}

bool ProcessStartTime(pid_t pid, std::uint64_t& startTime) {
    if (pid <= 0) {
        return false;
    }
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name, in parentheses, may itself hold blanks and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) {
        return false;
    }
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X' || state == 'x') {
        return false;
    }
    // After the state come fields 4 to 21; the start time is field 22.
    std::size_t pos = close + 2;
    for (int field = 3; field < 22; ++field) {
        pos = stat.find(' ', pos);
        if (pos == std::string::npos) {
            return false;
        }
        ++pos;
    }
    startTime = std::strtoull(stat.c_str() + pos, nullptr, 10);
    return true;
}

}  // namespace platform::process_detail
