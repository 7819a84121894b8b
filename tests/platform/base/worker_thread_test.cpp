// Waitable worker threads and events.
#include <gtest/gtest.h>
#include <atomic>

#include "platform/base/event.h"
#include "platform/base/worker_thread.h"

namespace {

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

}  // namespace
