// Waitable worker threads and events.
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

#include "platform/base/background_thread.h"
#include "platform/base/event.h"
#include "platform/base/worker_thread.h"

namespace {

// The worker blocks on a manual-reset event that starts unset, so a 10 ms wait has to time out and
// the thread cannot have ended until release.Set() runs. After the thread ends, even Wait(0)
// returns true: an ended thread stays signalled, and ExitCode gives back the lambda's return
// value, 7.
TEST(WorkerThread, WaitTimesOutUntilTheThreadEndsAndKeepsItsExitCode) {
    platform::Event release(true, false);
    auto worker = platform::WorkerThread::Start([&release] {
        release.Wait(platform::kInfinite);
        return 7u;
    });
    EXPECT_FALSE(worker->Wait(10));
    EXPECT_FALSE(worker->HasEnded());
    release.Set();
    EXPECT_TRUE(worker->Wait(platform::kInfinite));
    EXPECT_EQ(worker->ExitCode(), 7u);
    EXPECT_TRUE(worker->Wait(0));
}

// The first constructor argument picks manual reset and the second the initial state. A
// manual-reset event answers every wait until Reset. An auto-reset event is cleared by the first
// wait that succeeds.
TEST(Event, ManualResetStaysSetAutoResetIsTakenByOneWait) {
    platform::Event manual(true, true);
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));

    platform::Event automatic(false, false);
    automatic.Set();
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));
}

// Both workers block on one unset auto-reset event, so each Set can release at most one of them,
// and each waiter adds one to woken only when its wait succeeds.
TEST(Event, WaitTakesASetMadeByAnotherThreadAndAnAutoResetWakesOneWaiter) {
    platform::Event automatic(false, false);
    std::atomic<int> woken{0};
    auto first = platform::WorkerThread::Start([&] {
        const bool taken = automatic.Wait(platform::kInfinite);
        woken += taken ? 1 : 0;
        return 0u;
    });
    auto second = platform::WorkerThread::Start([&] {
        const bool taken = automatic.Wait(platform::kInfinite);
        woken += taken ? 1 : 0;
        return 0u;
    });
    // The loop spins until either worker has ended. Each worker adds to woken before it returns,
    // so the count of 1 is already visible, and the single Set has been used up.
    automatic.Set();
    // One set lets exactly one waiter through; the second set lets the other one go.
    while (!first->HasEnded() && !second->HasEnded()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(woken.load(), 1);
    EXPECT_FALSE(automatic.IsSet());
    // A second Set releases the waiter that is still blocked, which brings the count to 2.
    automatic.Set();
    EXPECT_TRUE(first->Wait(platform::kInfinite));
    EXPECT_TRUE(second->Wait(platform::kInfinite));
    EXPECT_EQ(woken.load(), 2);
}

// Waiting on done makes the read of seen happen after the routine's write. Without that wait, the
// check could run before the background thread.
TEST(BackgroundThread, RunsTheRoutine) {
    platform::Event done(true, false);
    int seen = 0;
    ASSERT_TRUE(platform::StartBackgroundThread([&] {
        seen = 42;
        done.Set();
    }));
    ASSERT_TRUE(done.Wait(platform::kInfinite));
    EXPECT_EQ(seen, 42);
}

}  // namespace
