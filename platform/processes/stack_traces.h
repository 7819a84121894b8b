// What a crash dump shows of the process besides its own reason: the stack of every thread and
// the map of the process's memory, as text.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Readies what taking a trace needs (the unwinder is loaded on its first use, which must not
// happen while a thread is stopped to give its trace). Called once, before any crash.
void PrepareStackTraces();

// The stack of every thread of the process except the one named (a thread id as
// GetCurrentThreadId gives it), each headed "Thread <id>:" and one frame a line. A thread that
// cannot answer within a second is shown as "(no answer)", so it does not hold up the dump.
std::string OtherThreadsStackTraces(std::uint32_t exceptThread);

// The process's memory map, one mapping a line; empty when the system does not tell.
std::string ProcessMemoryMap();

}  // namespace platform
