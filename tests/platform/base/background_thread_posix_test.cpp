// Background threads on Linux leave the stop and control signals to the threads that wait for
// them.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include "platform/base/background_thread.h"
#include "platform/base/event.h"

namespace {

// On this system the control events are signals: the background thread must have them blocked
// from its start, and the thread that started it must keep the mask it had.
TEST(BackgroundThread, RunsWithTheControlSignalsBlockedAndLeavesTheCallerAsItWas) {
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    platform::Event done(true, false);
    sigset_t inside;
    sigemptyset(&inside);
    ASSERT_TRUE(platform::StartBackgroundThread([&] {
        pthread_sigmask(SIG_BLOCK, nullptr, &inside);
        done.Set();
    }));
    ASSERT_TRUE(done.Wait(platform::kInfinite));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGCHLD}) {
        EXPECT_EQ(sigismember(&inside, signal), 1) << "signal " << signal;
    }
    sigset_t after;
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    for (int signal = 1; signal < SIGRTMIN; ++signal) {
        EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << "signal " << signal;
    }
}

}  // namespace
