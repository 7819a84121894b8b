// What tells one run of a program from every other: its process number, when the process
// started, and which boot of the machine it ran in. A process number alone is given again to
// another program once its process has ended.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct RunIdentity {
    std::uint32_t processId = 0;
    // Clock ticks since the machine booted, as the kernel counts a process's start.
    std::uint64_t startTicks = 0;
    std::string bootId;
};

// The identity of the calling process.
RunIdentity CurrentRun();
// Whether the run still lives: same boot, and its process number names a process that
// started at the same tick.
bool IsRunAlive(const RunIdentity& run);

}  // namespace platform
