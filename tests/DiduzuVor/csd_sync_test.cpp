// Lock objects and the self-deleting thread of the shared library.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DiduzuVor/csd_sync.h"
#include "DiduzuVor/csd_thread.h"
#include "platform/base/event.h"

namespace {

// Whether another thread can take the lock within a short time-out.
bool OtherThreadCanLock(ISyncObject& lock) {
    bool taken = false;
    std::thread([&lock, &taken] {
        taken = lock.Lock(20);
        if (taken) {
            lock.Unlock();
        }
    }).join();
    return taken;
}

TEST(CsdMutex, IsRecursiveAndHeldUntilEveryLockIsReleased) {
    CsdMutex mutex;
    ASSERT_TRUE(mutex.Lock(-1));
    ASSERT_TRUE(mutex.Lock(0));
    EXPECT_FALSE(OtherThreadCanLock(mutex));
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(OtherThreadCanLock(mutex));
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_TRUE(OtherThreadCanLock(mutex));
    // Releasing a mutex this thread does not hold fails.
    EXPECT_FALSE(mutex.Unlock());
}

TEST(CsdMutex, AbandonedMutexIsTakenOverAsAcquired) {
    CsdMutex mutex;
    std::thread([&mutex] { ASSERT_TRUE(mutex.Lock(-1)); }).join();
    ASSERT_TRUE(mutex.Lock(1000));
    EXPECT_FALSE(OtherThreadCanLock(mutex));
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_TRUE(OtherThreadCanLock(mutex));
}

TEST(CsdCriticalSection, IsRecursiveForItsOwner) {
    CsdCriticalSection section;
    ASSERT_TRUE(section.Lock(0));
    ASSERT_TRUE(section.Lock(0));
    EXPECT_TRUE(section.Unlock());
    std::atomic<bool> entered{false};
    std::thread other([&] {
        section.Lock(-1);
        entered = true;
        section.Unlock();
    });
    EXPECT_FALSE(entered);
    EXPECT_TRUE(section.Unlock());
    other.join();
    EXPECT_TRUE(entered);
}

TEST(CsdEvent, EachSignalIsTakenByOneWait) {
    CsdEvent event;
    EXPECT_FALSE(event.Lock(0));
    event.Set();
    EXPECT_TRUE(event.Lock(0));
    EXPECT_FALSE(event.Lock(0));
    EXPECT_FALSE(event.Unlock());

    std::atomic<int> woken{0};
    std::thread a([&] { woken += event.Lock(-1) ? 1 : 0; });
    std::thread b([&] { woken += event.Lock(-1) ? 1 : 0; });
    // One signal wakes one waiter; the other waits for a signal of its own.
    event.Set();
    while (woken < 1) {
        std::this_thread::yield();
    }
    EXPECT_EQ(woken, 1);
    event.Set();
    a.join();
    b.join();
    EXPECT_EQ(woken, 2);
}

// A lock that can refuse to be taken, and records what is done to it.
class RecordingLock : public ISyncObject {
public:
    explicit RecordingLock(bool grants) : grants_(grants) {}
    bool Lock(int) override { return grants_; }
    bool Unlock() override {
        ++unlocks;
        return true;
    }
    int unlocks = 0;

private:
    bool grants_;
};

TEST(CsdSingleLock, ReleasesOnlyWhatItTookAndOnlyOnce) {
    RecordingLock refused(false);
    { CsdSingleLock guard(refused); }
    EXPECT_EQ(refused.unlocks, 0);

    RecordingLock granted(true);
    {
        CsdSingleLock guard(granted);
        EXPECT_TRUE(guard.IsLocked());
        guard.Unlock();
        EXPECT_FALSE(guard.IsLocked());
    }
    EXPECT_EQ(granted.unlocks, 1);
}

struct ThreadRun {
    int argument = 0;
    std::uint32_t seen = 0;
    platform::Event done{true, false};
};

std::uint32_t RecordArgument(void* argument) {
    auto* run = static_cast<ThreadRun*>(argument);
    run->seen = static_cast<std::uint32_t>(run->argument);
    run->done.Set();
    return 0;
}

TEST(CsdThread, RunsTheRoutineWithItsArgumentAndFreesItself) {
    ThreadRun run;
    run.argument = 42;
    // The object is the thread's own: the sanitizer reports it if it is not freed.
    ASSERT_NE(DiduzuVor::CsdThread::Create(&RecordArgument, &run), nullptr);
    ASSERT_TRUE(run.done.Wait(platform::kInfinite));
    EXPECT_EQ(run.seen, 42u);
}

}  // namespace
