// Inside the layer: what a service does at run time, kept in files of the system root beside
// its output log: its process, whether it reported running, whether it was asked to stop.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/host_file.h"

namespace platform::service_detail {

// Whether the text may name a service: 1 to 256 characters, no slash, backslash or control
// character, and not "." or "..". Sets the last error 123 when not.
bool IsValidServiceName(std::string_view name);

// <system root>/services/<name in lower case>, created when missing; empty with the last error
// set when it cannot be.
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

// Clears the marks of the service's earlier process, before a new one starts: the new process
// may report itself running before its starter has recorded it.
void ClearMarks(const std::string& dir);
// Records the process of a service that has just been started.
bool RecordStart(const std::string& dir, const ProcessMark& process);
// Marks the process as asked to stop.
bool RecordStopRequest(const std::string& dir, const ProcessMark& process);
// Marks the process as running (from the service's own process).
bool RecordRunning(const std::string& dir, const ProcessMark& process);
// Forgets everything of a deleted service.
void RemoveRuntime(const std::string& dir);

// Holds the service's lock file, so that starts, stops and deletions from several processes
// do not cross.
class RuntimeLock {
public:
    explicit RuntimeLock(const std::string& dir);

private:
    host::Fd fd_;
};

}  // namespace platform::service_detail
