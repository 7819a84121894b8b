// Critical section, mutex and event of the shared library.
#include "DiduzuVor/csd_sync.h"

#include "platform/base/event.h"

bool CsdCriticalSection::Lock(int /*timeoutMs*/) {
    section_.lock();
    return true;
}

bool CsdCriticalSection::Unlock() {
    section_.unlock();
    return true;
}

bool CsdMutex::Lock(int timeoutMs) {
    const platform::MutexWait result =
        mutex_.Wait(timeoutMs < 0 ? platform::kInfinite : static_cast<std::uint32_t>(timeoutMs));
    // Abandoned counts as acquired (see the class comment).
    return result == platform::MutexWait::kAcquired || result == platform::MutexWait::kAbandoned;
}

bool CsdMutex::Unlock() {
    return mutex_.Release();
}

bool CsdEvent::Lock(int timeoutMs) {
    return event_.Wait(timeoutMs < 0 ? platform::kInfinite : static_cast<std::uint32_t>(timeoutMs));
}

bool CsdEvent::Unlock() {
    return false;
}

void CsdEvent::Set() {
    event_.Set();
}
