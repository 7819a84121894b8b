// Windows-style events over a condition variable.
#include "platform/base/event.h"

#include <chrono>

namespace platform {

Event::Event(bool manualReset, bool initiallySet) : manualReset_(manualReset), set_(initiallySet) {}

void Event::Set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    // Notifying after the lock is released lets woken waiters take the mutex at once; all are
    // woken so that a manual-reset event frees every waiter.
    signalled_.notify_all();
}

void Event::Reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool Event::IsSet() const {
    std::lock_guard lock(mutex_);
    return set_;
}

bool Event::Wait(std::uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    if (timeoutMs == kInfinite) {
        signalled_.wait(lock, [this] { return set_; });
    } else if (!signalled_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [this] { return set_; })) {
        return false;
    }
    // The first waiter to get the mutex clears an auto-reset event; the others find set_ false in
    // their predicate and wait on.
    if (!manualReset_) {
        set_ = false;
    }
    return true;
}

}  // namespace platform
