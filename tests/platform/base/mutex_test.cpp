// Windows-style mutexes: what a wait ends with after what another thread did, and recursion.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/base/event.h"
#include "platform/base/mutex.h"

namespace {

using platform::MutexWait;

// Another thread that takes the mutex and holds it until the object goes.
class Holder {
public:
    // The constructor returns only after the thread has taken the mutex. A wait made by the caller
    // afterwards is therefore sure to find the mutex held.
    explicit Holder(platform::Mutex& mutex) {
        thread_ = std::thread([this, &mutex] {
            mutex.Wait(platform::kInfinite);
            taken_.Set();
            release_.Wait(platform::kInfinite);
            mutex.Release();
        });
        taken_.Wait(platform::kInfinite);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    // Setting `release_` before the join lets the thread release the mutex and end. Joining first
    // would wait forever.
    ~Holder() {
        release_.Set();
        thread_.join();
    }

private:
    platform::Event taken_{true, false};
    platform::Event release_{true, false};
    std::thread thread_;
};

struct WaitCase {
    const char* name;
    // What another thread does with the mutex before this thread waits; it may keep holding it
    // while the wait happens.
    std::function<void(platform::Mutex&, std::function<void()> wait)> before;
    std::uint32_t timeoutMs;
    MutexWait expected;
};

TEST(Mutex, WaitTellsWhatBecameOfThePreviousOwner) {
    const WaitCase cases[] = {
        {"free", [](platform::Mutex&, std::function<void()> wait) { wait(); }, 0,
         MutexWait::kAcquired},
        {"taken and released",
         [](platform::Mutex& mutex, std::function<void()> wait) {
             // This thread takes the mutex, releases it and is joined before the wait, so the
             // mutex is free again when the wait happens.
             std::thread([&mutex] {
                 mutex.Wait(platform::kInfinite);
                 mutex.Release();
             }).join();
             wait();
         },
         platform::kInfinite, MutexWait::kAcquired},
        {"held, no time to wait",
         [](platform::Mutex& mutex, std::function<void()> wait) {
             // The holder stays alive until after `wait()` returns, so the mutex is held all
             // through the wait. With a time-out of 0, the wait reports kTimedOut at once.
             Holder holder(mutex);
             wait();
         },
         0, MutexWait::kTimedOut},
        {"held past the time-out",
         [](platform::Mutex& mutex, std::function<void()> wait) {
             Holder holder(mutex);
             wait();
         },
         20, MutexWait::kTimedOut},
        {"owner ended holding it",
         [](platform::Mutex& mutex, std::function<void()> wait) {
             // The thread ends while it still owns the mutex. The next wait gets the mutex and
             // reports kAbandoned.
             std::thread([&mutex] { mutex.Wait(platform::kInfinite); }).join();
             wait();
         },
         1000, MutexWait::kAbandoned},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Mutex mutex;
        // The result starts as kFailed, so a case that never calls `wait` fails the check.
        MutexWait result = MutexWait::kFailed;
        c.before(mutex, [&] { result = mutex.Wait(c.timeoutMs); });
        EXPECT_EQ(result, c.expected);
        // Both kAcquired and kAbandoned leave this thread owning the mutex, so it has to be
        // released before the mutex is destroyed.
        if (result == MutexWait::kAcquired || result == MutexWait::kAbandoned) {
            EXPECT_TRUE(mutex.Release());
        }
    }
}

TEST(Mutex, AbandonmentIsToldOnceAndTheMutexStaysUsable) {
    platform::Mutex mutex;
    std::thread([&mutex] { mutex.Wait(platform::kInfinite); }).join();
    ASSERT_EQ(mutex.Wait(platform::kInfinite), MutexWait::kAbandoned);
    EXPECT_TRUE(mutex.Release());
    MutexWait later = MutexWait::kFailed;
    std::thread([&] {
        later = mutex.Wait(0);
        mutex.Release();
    }).join();
    EXPECT_EQ(later, MutexWait::kAcquired);
}

TEST(Mutex, OwnerTakesItAgainAndFreesItWithTheLastRelease) {
    platform::Mutex mutex;
    const auto otherThreadWait = [&mutex] {
        MutexWait result = MutexWait::kFailed;
        std::thread([&] {
            result = mutex.Wait(0);
            if (result == MutexWait::kAcquired) {
                mutex.Release();
            }
        }).join();
        return result;
    };
    // The owning thread takes the mutex twice and gets kAcquired both times. It needs two releases
    // before any other thread can take it.
    ASSERT_EQ(mutex.Wait(platform::kInfinite), MutexWait::kAcquired);
    ASSERT_EQ(mutex.Wait(0), MutexWait::kAcquired);
    EXPECT_TRUE(mutex.Release());
    // After one of the two releases the mutex is still held, so another thread's zero-time wait
    // times out.
    EXPECT_EQ(otherThreadWait(), MutexWait::kTimedOut);
    EXPECT_TRUE(mutex.Release());
    EXPECT_EQ(otherThreadWait(), MutexWait::kAcquired);
    // A mutex this thread does not hold cannot be released.
    EXPECT_FALSE(mutex.Release());
}

}  // namespace
