// A thread with a handle that can be waited on with a time-out and that keeps its exit code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/base/event.h"

namespace platform {

class WorkerThread {
public:
    // Starts the function on a new thread at once; its result becomes the exit code.
    static std::unique_ptr<WorkerThread> Start(std::function<std::uint32_t()> body);

    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    // Waits for the thread to end: a handle never outlives its thread.
    ~WorkerThread();

    // True when the thread has ended within the time-out.
    bool Wait(std::uint32_t timeoutMs);
    bool HasEnded() const { return ended_.IsSet(); }
    // Valid once the thread has ended.
    std::uint32_t ExitCode() const { return exitCode_; }

private:
    WorkerThread() = default;

    Event ended_{true, false};
    std::uint32_t exitCode_ = 0;
    std::thread thread_;
};

}  // namespace platform
