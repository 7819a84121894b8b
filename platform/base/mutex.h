// Windows-style mutexes: recursive for their owner, waited on with a time-out, and abandoned
// when the owning thread ends without releasing them.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// What a wait on a mutex ended with, as WaitForSingleObject tells it.
enum class MutexWait {
    kAcquired,   // taken
    kAbandoned,  // taken over from an owner that ended while it held the mutex
    kTimedOut,   // the time-out passed first
    kFailed,     // the mutex could not be waited on
};

class Mutex {
public:
    Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    ~Mutex();

    // kInfinite (see event.h) waits without limit. The owner may take the mutex again; it is
    // free once every wait that took it has been matched by a Release.
    MutexWait Wait(std::uint32_t timeoutMs);
    // False when the calling thread does not hold the mutex.
    bool Release();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
