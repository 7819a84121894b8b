// Processes started from Windows command lines: handles, waits, exit codes, termination, and
// console control events to process groups.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

namespace process_detail {
class Child;
}

// The exit code of a process that is still running.
constexpr std::uint32_t kStillActive = 259;

// What a wait returns.
constexpr std::uint32_t kWaitObject0 = 0;
constexpr std::uint32_t kWaitTimeout = 258;
constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;

// Creation flags, numbered as Windows numbers them.
enum CreationFlags : std::uint32_t {
    // The process leads a process group of its own, whose id is the process id; console
    // control events can then be sent to it alone.
    kCreateNewProcessGroup = 0x00000200,
};

// Console control events.
enum ConsoleCtrlEvent : std::uint32_t { kCtrlCEvent = 0, kCtrlBreakEvent = 1 };

// Show commands of the start-up record.
constexpr std::uint16_t kSwHide = 0;

// The start-up record. Programs here have no windows, so a hidden start changes nothing: the
// program keeps the console (standard input, output and error) of its parent, as a console
// program started hidden on Windows does.
struct StartupInfo {
    bool useShowWindow = false;
    std::uint16_t showWindow = 0;
};

// A handle to a process; closed when destroyed. Move-only. Closing the handle of a process
// that still runs neither stops nor orphans it: the layer reaps every process it started as
// soon as it ends, so none stays behind as a zombie, and keeps its exit code for the handles.
class ProcessHandle {
public:
    ProcessHandle();
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    bool IsValid() const { return child_ != nullptr; }
    // The process id; 0 for a closed handle.
    std::uint32_t Id() const;

    // Waits for the process to end: kWaitObject0 when it has ended, kWaitTimeout when the
    // time-out (milliseconds; kInfinite of event.h waits for ever) passed first, kWaitFailed
    // with the last error 6 for a closed handle.
    std::uint32_t Wait(std::uint32_t timeoutMs);

    // kStillActive while the process runs; afterwards the code it exited with, the code given
    // to Terminate, or for a process ended by a signal the code Windows gives such an end
    // (0xC0000005 for an access violation, 0xC000013A for a console control event, 3 for an
    // abort, 1 otherwise). False with the last error 5 when the process has ended but was not
    // started by this process, so its exit code cannot be known.
    bool GetExitCode(std::uint32_t& exitCode);

    // Ends the process at once (not its children) with the exit code. False with the last
    // error 5 when it has ended already.
    bool Terminate(std::uint32_t exitCode);

    void Close();

    // For the layer's own use: a handle to a process it knows.
    explicit ProcessHandle(std::shared_ptr<process_detail::Child> child);

private:
    std::shared_ptr<process_detail::Child> child_;
};

struct ProcessInformation {
    ProcessHandle process;
    std::uint32_t processId = 0;
};

// Starts a program.
//
// The program is the application name when one is given (a Windows or host path, used as it
// is), else the first argument of the command line. A command line whose program part is not
// quoted and contains blanks is tried as Windows tries it: the text up to the first blank,
// then up to the next, and so on, until a file is found. A program given without a folder is
// looked for in the running program's folder, the current folder, C:\Windows\System32,
// C:\Windows and then the folders of the host's PATH; a name without an extension is tried as
// written and then with ".exe".
//
// The arguments are the command line split with SplitCommandLine (the first is the program as
// written). The child's current folder is currentDirectory when it is not empty, else the
// caller's. With inheritHandles the child gets every descriptor that is not close-on-exec,
// as Windows hands over inheritable handles; without it, only standard input, output and
// error. The child works on the same system root as its parent (MARNOCK_SYSROOT is set for
// it). A regular file the caller owns that holds a program (an ELF image or a "#!" script)
// but lacks the execute permission is given it first, since on Windows a readable program
// file is a runnable one.
//
// False with the last error set when the program cannot be started: 2 or 3 when it is
// missing, 5 when it cannot be run, 193 when it is no program, 87 for an empty command line.
bool CreateProcess(std::string_view applicationName, std::string_view commandLine,
                   bool inheritHandles, std::uint32_t creationFlags,
                   std::string_view currentDirectory, const StartupInfo& startup,
                   ProcessInformation& info);

// Opens a running process by id. False with the last error 87 when there is no such process.
bool OpenProcess(std::uint32_t processId, ProcessHandle& handle);

// Sends a console control event to a process group (the id of the process that leads it). A
// process started with kCreateNewProcessGroup leads a group whose Ctrl+C is disabled, as on
// Windows: kCtrlCEvent succeeds and reaches no process; kCtrlBreakEvent is delivered (on Linux
// as SIGQUIT). False with the last error set when there is no such group.
bool GenerateConsoleCtrlEvent(std::uint32_t ctrlEvent, std::uint32_t processGroupId);

// The id of this process, and of the calling thread (unique on the machine while it runs).
std::uint32_t GetCurrentProcessId();
std::uint32_t GetCurrentThreadId();

// Ends this process at once, the way a kill or a power loss would: nothing of it runs any more,
// no handler, no destructor, no buffered output.
[[noreturn]] void TerminateCurrentProcessNow();

// The host path of the program a command line's program part names, found as CreateProcess
// finds it; empty with the last error 2 (or 3) when there is none.
std::string FindProgram(std::string_view program);

}  // namespace platform
