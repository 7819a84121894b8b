// Critical section, mutex and event of the shared library.
#include "DiduzuVor/csd_sync.h"

#include <cerrno>
#include <ctime>

#include "platform/base/event.h"

bool CsdCriticalSection::Lock(int /*timeoutMs*/) {
    section_.lock();
    return true;
}

bool CsdCriticalSection::Unlock() {
    section_.unlock();
    return true;
}

CsdMutex::CsdMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    // Robust, so that a waiter learns when the owner ended without releasing it.
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

CsdMutex::~CsdMutex() {
    pthread_mutex_destroy(&mutex_);
}

bool CsdMutex::Lock(int timeoutMs) {
    int result;
    if (timeoutMs < 0) {
        result = pthread_mutex_lock(&mutex_);
    } else {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1'000'000L;
        if (deadline.tv_nsec >= 1'000'000'000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1'000'000'000L;
        }
        result = pthread_mutex_clocklock(&mutex_, CLOCK_MONOTONIC, &deadline);
    }
    if (result == EOWNERDEAD) {
        // Abandoned: taken over and counted as acquired (see the class comment).
        pthread_mutex_consistent(&mutex_);
        return true;
    }
    return result == 0;
}

bool CsdMutex::Unlock() {
    return pthread_mutex_unlock(&mutex_) == 0;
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
