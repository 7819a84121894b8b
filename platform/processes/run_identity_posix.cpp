// Run identities read from the kernel's process table.
#include "platform/processes/run_identity.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace platform {

namespace {

std::string BootId() {
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(file, id);
    return id;
}

// The start time of a process (the 22nd field of its stat line), or 0 when there is no such
// process or it has ended and only waits for its parent to collect it (state Z). The second field,
// the program's name in parentheses, may hold blanks and parentheses itself: the fields are counted
// from its last closing parenthesis.
std::uint64_t StartTicks(std::uint32_t processId) {
    std::ifstream file("/proc/" + std::to_string(processId) + "/stat");
    std::string line;
    if (!std::getline(file, line)) {
        return 0;
    }
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    if (!(fields >> field) || field == "Z" || field == "X") {
        return 0;
    }
    // Fields 4 to 21, then the start time.
    for (int i = 4; i <= 21; ++i) {
        if (!(fields >> field)) {
            return 0;
        }
    }
    std::uint64_t ticks = 0;
    return fields >> ticks ? ticks : 0;
}

}  // namespace

RunIdentity CurrentRun() {
    RunIdentity run;
    run.processId = static_cast<std::uint32_t>(getpid());
    run.startTicks = StartTicks(run.processId);
    run.bootId = BootId();
    return run;
}

bool IsRunAlive(const RunIdentity& run) {
    if (run.processId == 0 || run.bootId != BootId()) {
        return false;
    }
    const std::uint64_t ticks = StartTicks(run.processId);
    return ticks != 0 && ticks == run.startTicks;
}

}  // namespace platform
