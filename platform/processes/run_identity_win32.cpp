// Run identities from the process's creation time and the machine's boot time.
#include "platform/base/windows_win32.h"

#include <winternl.h>

#include "platform/processes/run_identity.h"

namespace platform {
namespace {

std::uint64_t FromFileTime(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The time the machine booted (100-ns units since 1601), the same for every process of a boot.
std::string BootId() {
    SYSTEM_TIMEOFDAY_INFORMATION time{};
    if (NtQuerySystemInformation(SystemTimeOfDayInformation, &time, sizeof time, nullptr) != 0) {
        return {};
    }
    return std::to_string(time.BootTime.QuadPart);
}

// The creation time of a process that still runs (100-ns units since 1601), or 0.
std::uint64_t StartTicks(HANDLE process) {
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code) || code != STILL_ACTIVE ||
        WaitForSingleObject(process, 0) != WAIT_TIMEOUT) {
        return 0;
    }
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return 0;
    }
    return FromFileTime(created);
}

}  // namespace

RunIdentity CurrentRun() {
    RunIdentity run;
    run.processId = ::GetCurrentProcessId();
    run.startTicks = StartTicks(GetCurrentProcess());
    run.bootId = BootId();
    return run;
}

bool IsRunAlive(const RunIdentity& run) {
    if (run.processId == 0 || run.bootId != BootId()) {
        return false;
    }
    const HANDLE process =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, run.processId);
    if (process == nullptr) {
        return false;
    }
    const std::uint64_t ticks = StartTicks(process);
    CloseHandle(process);
    return ticks != 0 && ticks == run.startTicks;
}

}  // namespace platform
