// Inside the layer: what a service does at run time, kept in files of the system root beside
// its output log: its process, whether it reported running, whether it was asked to stop.
// Linux only: Windows provides the service control manager itself.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/host_file_posix.h"

namespace platform::service_detail {

// Whether the text may name a service: 1 to 256 characters, no slash, backslash or control
// character, and not "." or "..". Sets the last error 123 when not.
bool IsValidServiceName(std::string_view name);

// <system root>/services/<name in lower case>, created when missing; empty with the last error
// set when it cannot be. Every operation on a service's state comes through here, and here the
// state files that writers which have ended left half written ("stopping.new.<pid>") go.
std::string RuntimeDir(std::string_view name);

// A process, told apart from a later one with the same id by its start time.
struct ProcessMark {
    pid_t pid = 0;
    std::uint64_t startTime = 0;
    bool operator==(const ProcessMark&) const = default;
};

// Whether the marked process still lives (a process that has ended and waits to be reaped
// does not).
bool IsAlive(const ProcessMark& mark);

// The service's process while it lives; its state: stopped, start pending, running or stop
// pending (see service_control.h).
std::uint32_t CurrentState(const std::string& dir, ProcessMark& process);

// Clears the marks of the service's earlier process, before a new one starts.
void ClearMarks(const std::string& dir);
// Records the process of a service that is being started, and the process that starts it.
bool RecordStart(const std::string& dir, const ProcessMark& process, const ProcessMark& starter);
// Whether the recorded process's start was abandoned: the process that started it has ended
// (it was killed in the middle of StartService), so that nobody waits for the service to
// report any more. Meaningful while the service is start-pending.
bool StartAbandoned(const std::string& dir);
// Marks the process as asked to stop.
bool RecordStopRequest(const std::string& dir, const ProcessMark& process);
// Marks the process as running (from the service's own process).
bool RecordRunning(const std::string& dir, const ProcessMark& process);
// Forgets everything of a deleted service.
void RemoveRuntime(const std::string& dir);

// Where a start or a write of a state file has got to, for the crash tests: "spawned" (the new
// process waits at its gate, nothing recorded), "recorded" (it is recorded and still waits),
// "released" (it runs the program and has not reported yet), "written" (a state file written
// beside its place, not yet renamed into it). MARNOCK_CRASH_AT_SERVICE_STEP=<point> kills the
// process there.
void TestPoint(const char* point);

// Holds the service's lock file, so that starts, stops and deletions from several processes
// do not cross.
class RuntimeLock {
public:
    explicit RuntimeLock(const std::string& dir);

private:
    host::Fd fd_;
};

}  // namespace platform::service_detail
