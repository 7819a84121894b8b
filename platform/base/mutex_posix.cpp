// Windows-style mutexes over robust, recursive POSIX mutexes.
#include "platform/base/mutex.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

#include "platform/base/event.h"

namespace platform {

struct Mutex::State {
    pthread_mutex_t mutex;
};

Mutex::Mutex() : state_(std::make_unique<State>()) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    // Robust, so that a waiter learns when the owner ended without releasing it.
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&state_->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

Mutex::~Mutex() {
    pthread_mutex_destroy(&state_->mutex);
}

MutexWait Mutex::Wait(std::uint32_t timeoutMs) {
    int result;
    if (timeoutMs == kInfinite) {
        result = pthread_mutex_lock(&state_->mutex);
    } else {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1'000'000L;
        if (deadline.tv_nsec >= 1'000'000'000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1'000'000'000L;
        }
        result = pthread_mutex_clocklock(&state_->mutex, CLOCK_MONOTONIC, &deadline);
    }
    switch (result) {
        case 0:
            return MutexWait::kAcquired;
        case EOWNERDEAD:
            // The waiter now owns it; marking it consistent keeps it usable after this owner too.
            pthread_mutex_consistent(&state_->mutex);
            return MutexWait::kAbandoned;
        case ETIMEDOUT:
            return MutexWait::kTimedOut;
        default:
            return MutexWait::kFailed;
    }
}

bool Mutex::Release() {
    return pthread_mutex_unlock(&state_->mutex) == 0;
}

}  // namespace platform
