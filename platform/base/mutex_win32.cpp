// Windows-style mutexes are Windows mutexes: CreateMutex, WaitForSingleObject, ReleaseMutex.
#include "platform/base/windows_win32.h"

#include "platform/base/mutex.h"

namespace platform {

// The handle stays null when CreateMutexW fails; Wait then returns kFailed and Release returns
// false without calling Windows.
struct Mutex::State {
    HANDLE handle = nullptr;
};

Mutex::Mutex() : state_(std::make_unique<State>()) {
    // FALSE: no thread owns the new mutex yet. Without a name it stays private to this process.
    state_->handle = CreateMutexW(nullptr, FALSE, nullptr);
}

Mutex::~Mutex() {
    if (state_->handle != nullptr) {
        CloseHandle(state_->handle);
    }
}

MutexWait Mutex::Wait(std::uint32_t timeoutMs) {
    if (state_->handle == nullptr) {
        return MutexWait::kFailed;
    }
    switch (WaitForSingleObject(state_->handle, timeoutMs)) {
        case WAIT_OBJECT_0:
            return MutexWait::kAcquired;
        // The caller owns the mutex here just as with WAIT_OBJECT_0; only the previous owner's end
        // is reported.
        case WAIT_ABANDONED:
            return MutexWait::kAbandoned;
        case WAIT_TIMEOUT:
            return MutexWait::kTimedOut;
        default:
            return MutexWait::kFailed;
    }
}

bool Mutex::Release() {
    return state_->handle != nullptr && ReleaseMutex(state_->handle) != 0;
}

}  // namespace platform
