// Windows-style events: signalled or not, reset by hand or by the wait that takes them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

class Event {
public:
    Event(bool manualReset, bool initiallySet);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event was signalled within the time-out (kInfinite waits for ever). An
    // auto-reset event is cleared by the wait that took it.
    bool Wait(std::uint32_t timeoutMs);

private:
    mutable std::mutex mutex_;
    std::condition_variable signalled_;
    const bool manualReset_;
    bool set_;
};

}  // namespace platform
