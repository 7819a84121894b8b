// Windows-style events are Windows events: CreateEvent, SetEvent, ResetEvent and
// WaitForSingleObject.
#include "platform/base/windows_win32.h"

#include "platform/base/event.h"

namespace platform {

struct Event::State {
    State(HANDLE event, bool manual) : handle(event), manualReset(manual) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (handle != nullptr) {
            CloseHandle(handle);
        }
    }

    const HANDLE handle;
    const bool manualReset;
};

Event::Event(bool manualReset, bool initiallySet)
    : state_(std::make_unique<State>(CreateEventW(nullptr, manualReset, initiallySet, nullptr),
                                     manualReset)) {}

Event::~Event() = default;

void Event::Set() {
    SetEvent(state_->handle);
}

void Event::Reset() {
    ResetEvent(state_->handle);
}

bool Event::IsSet() const {
    if (WaitForSingleObject(state_->handle, 0) != WAIT_OBJECT_0) {
        return false;
    }
    // The look took an auto-reset event: it is given back at once.
    if (!state_->manualReset) {
        SetEvent(state_->handle);
    }
    return true;
}

bool Event::Wait(std::uint32_t timeoutMs) {
    return WaitForSingleObject(state_->handle, timeoutMs) == WAIT_OBJECT_0;
}

}  // namespace platform
