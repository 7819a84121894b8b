// Inside the layer: turning a Windows command line into a host program and arguments, and
// starting it with fork and exec, as a child or as a detached session of its own.
// Linux only: Windows starts programs from command lines itself.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::process_detail {

// The host path of a program named in a command line, found as CreateProcess finds it; empty
// with the last error set when there is none.
std::string FindProgramFile(std::string_view program);

// The program and arguments of a command line (see CreateProcess in process.h); false with the
// last error set when no program file can be found.
bool ResolveCommandLine(std::string_view applicationName, std::string_view commandLine,
                        std::string& hostProgram, std::vector<std::string>& arguments);

struct SpawnRequest {
    std::string hostProgram;
    std::vector<std::string> arguments;
    std::string hostDirectory;  // empty: the caller's current folder
    bool inheritHandles = false;
    bool newProcessGroup = false;
    // A new session of its own (its process group is its process id), started through an
    // intermediate process so that it is not this process's child; standard input is
    // /dev/null and output and error go to outputPath (appended), or /dev/null without one.
    bool detached = false;
    std::string outputPath;
    // Environment entries set for the program, over the caller's own.
    std::vector<std::pair<std::string, std::string>> environment;
    // When set, the new process waits before it runs the program (after fork, before exec)
    // until this has been called with its id and returned true. The process learns that from
    // a pipe whose only writer is this process: false (last error set), or the end of this
    // process before the call returned, makes it end without running the program, and Spawn
    // fail. So whatever the call recorded of the process holds for every process that runs the
    // program. A detached process already leads its own session when the call is made.
    std::function<bool(pid_t)> beforeExec;
};

// Starts the program. On success pid is the new process, which for a request that is not
// detached is this process's child and must be reaped. False with the last error set from
// what stopped the program from starting (exec's errno, mapped).
bool Spawn(const SpawnRequest& request, pid_t& pid);

// The start time of a live process (clock ticks after boot, from /proc); false when there is
// no such process or it has ended and waits to be reaped.
bool ProcessStartTime(pid_t pid, std::uint64_t& startTime);

}  // namespace platform::process_detail
