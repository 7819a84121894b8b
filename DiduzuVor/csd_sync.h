// Lock objects of the shared library behind one interface, and the scope guard that holds one.
#pragma once

#include <mutex>

#include "platform/base/event.h"
#include "platform/base/mutex.h"

// A time-out of -1 waits without limit.
class ISyncObject {
public:
    virtual ~ISyncObject() = default;
    virtual bool Lock(int timeoutMs = -1) = 0;
    virtual bool Unlock() = 0;
};

// Recursive for the owning thread; the time-out is ignored, as entering always waits.
class CsdCriticalSection : public ISyncObject {
public:
    CsdCriticalSection() = default;
    CsdCriticalSection(const CsdCriticalSection&) = delete;
    CsdCriticalSection& operator=(const CsdCriticalSection&) = delete;

    bool Lock(int timeoutMs = -1) override;
    bool Unlock() override;

private:
    std::recursive_mutex section_;
};

// Recursive for the owning thread, with timed waits.
//
// A thread that ends while it holds the mutex leaves it abandoned. The next waiter takes it over
// and counts that as acquired: what the library guards with a mutex (a log file and its
// counters, a writer thread's life) is still usable after its owner died, and refusing the lock
// would leave it locked for ever.
class CsdMutex : public ISyncObject {
public:
    CsdMutex() = default;
    CsdMutex(const CsdMutex&) = delete;
    CsdMutex& operator=(const CsdMutex&) = delete;

    bool Lock(int timeoutMs = -1) override;
    bool Unlock() override;

private:
    platform::Mutex mutex_;
};

// Auto-reset, not signalled at first: each Set wakes one waiter. Lock waits for the signal;
// Unlock does nothing, since the event is signalled with Set.
class CsdEvent : public ISyncObject {
public:
    CsdEvent() = default;
    CsdEvent(const CsdEvent&) = delete;
    CsdEvent& operator=(const CsdEvent&) = delete;

    bool Lock(int timeoutMs = -1) override;
    bool Unlock() override;
    void Set();

private:
    platform::Event event_{false, false};
};

// Takes the lock without time-out at construction and releases it at destruction, or earlier
// with Unlock. A lock that could not be taken is never released.
class CsdSingleLock {
public:
    explicit CsdSingleLock(ISyncObject& object) : object_(object), locked_(object.Lock(-1)) {}
    CsdSingleLock(const CsdSingleLock&) = delete;
    CsdSingleLock& operator=(const CsdSingleLock&) = delete;
    ~CsdSingleLock() { Unlock(); }

    bool IsLocked() const { return locked_; }
    void Unlock() {
        if (locked_ && object_.Unlock()) {
            locked_ = false;
        }
    }

private:
    ISyncObject& object_;
    bool locked_;
};
