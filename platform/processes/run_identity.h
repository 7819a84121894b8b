// What tells one run of a program from every other: its process number, when the process
// started, and which boot of the machine it ran in. A process number alone is given again to
// another program once its process has ended.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct RunIdentity {
    std::uint32_t processId = 0;
    // When the process started, as the kernel counts it: clock ticks since the machine booted
    // on Linux, the creation time in 100-ns units since 1601 on Windows.
    std::uint64_t startTicks = 0;
    // What tells this boot of the machine from others: the kernel's boot id on Linux, the boot
    // time on Windows.
    std::string bootId;
};

// The identity of the calling process.
RunIdentity CurrentRun();
// Whether the run still lives: same boot, and its process number names a process that
// started at the same tick.
bool IsRunAlive(const RunIdentity& run);

}  // namespace platform
