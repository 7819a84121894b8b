// Windows-style events over a condition variable.
// Linux only: Windows has events of its own.
#include "platform/base/event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

struct Event::State {
    State(bool manual, bool initiallySet) : manualReset(manual), set(initiallySet) {}

    // Mutable so that the const IsSet can lock it.
    mutable std::mutex mutex;
    std::condition_variable signalled;
    const bool manualReset;
    bool set;
};

Event::Event(bool manualReset, bool initiallySet)
    : state_(std::make_unique<State>(manualReset, initiallySet)) {}

Event::~Event() = default;

void Event::Set() {
    {
        std::lock_guard lock(state_->mutex);
        state_->set = true;
    }
    // Notifying after the lock is released lets woken waiters take the mutex at once; notify_all
    // frees every waiter of a manual-reset event.
    state_->signalled.notify_all();
}

void Event::Reset() {
    std::lock_guard lock(state_->mutex);
    state_->set = false;
}

bool Event::IsSet() const {
    std::lock_guard lock(state_->mutex);
    return state_->set;
}

bool Event::Wait(std::uint32_t timeoutMs) {
    std::unique_lock lock(state_->mutex);
    if (timeoutMs == kInfinite) {
        // The predicate is checked under the mutex, so a spurious wake-up, or a Set undone by
        // Reset before the waiter runs, leaves it waiting.
        state_->signalled.wait(lock, [this] { return state_->set; });
    } else if (!state_->signalled.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                           [this] { return state_->set; })) {
        return false;
    }
    // Only the waiter that finds set true first clears an auto-reset event; the others woken by
    // notify_all find it false and keep waiting.
    if (!state_->manualReset) {
        state_->set = false;
    }
    return true;
}

}  // namespace platform
