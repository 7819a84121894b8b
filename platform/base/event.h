// Windows-style events: signalled or not, reset by hand or by the wait that takes them.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

class Event {
public:
    Event(bool manualReset, bool initiallySet);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event();

    void Set();
    void Reset();
    // Whether the event is signalled; looking does not take an auto-reset event.
    bool IsSet() const;
    // True when the event was signalled within the time-out (kInfinite waits for ever). An
    // auto-reset event is cleared by the wait that took it.
    bool Wait(std::uint32_t timeoutMs);

private:
    // The event as the implementation knows it.
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
