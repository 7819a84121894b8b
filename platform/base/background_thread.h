// Threads that work in the background of a program and leave its console control events (and
// its stop requests) to the threads that wait for them.
#pragma once

#include <functional>

namespace platform {

// Starts the routine on a new detached thread that never receives the process's console control
// events or stop requests: a program that waits for them on a thread of its own keeps getting
// them there. False when the thread cannot be created.
bool StartBackgroundThread(std::function<void()> routine);

}  // namespace platform
