// What a crash dump shows of the process on either system: every other thread's stack, headed
// by its id, and the memory map with the program's own file in it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/paths.h"
#include "platform/processes/process.h"
#include "platform/processes/stack_traces.h"

namespace {

// Builds the line that heads one thread's stack in a dump, so thread 42 gives "Thread 42:\n"; the
// checks below search for it to tell which threads a trace includes.
std::string Header(std::uint32_t thread) {
    return "Thread " + std::to_string(thread) + ":\n";
}

TEST(StackTraces, EveryOtherThreadGivesItsFramesAndTheNamedOneIsLeftOut) {
    // Called before any trace is taken in this test.
    platform::PrepareStackTraces();
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<std::uint32_t> waiterId{0};
    bool release = false;
    // The waiter stores its id under the mutex and then parks until released, so both traces below
    // are taken while it exists and is blocked in the wait.
    std::thread waiter([&] {
        std::unique_lock lock(mutex);
        waiterId = platform::GetCurrentThreadId();
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock lock(mutex);
        // Zero stands for an id not yet stored, so this returns only once the waiter has published
        // its own.
        changed.wait(lock, [&] { return waiterId != 0; });
    }
    const std::uint32_t self = platform::GetCurrentThreadId();
    // The first trace leaves out this thread, so the waiter's header must appear; the second
    // leaves out the waiter, so this thread's header must appear instead.
    const std::string withWaiter = platform::OtherThreadsStackTraces(self);
    const std::string withoutWaiter = platform::OtherThreadsStackTraces(waiterId);
    {
        std::lock_guard lock(mutex);
        // Set under the lock so the waiter's predicate cannot miss it. The thread is joined before
        // any ASSERT, because an early return with a joinable std::thread would call
        // std::terminate.
        release = true;
    }
    changed.notify_all();
    waiter.join();

    const auto at = withWaiter.find(Header(waiterId));
    ASSERT_NE(at, std::string::npos) << withWaiter;
    // The five characters straight after the header must be "  #0 ", the first frame of that
    // stack.
    EXPECT_EQ(withWaiter.compare(at + Header(waiterId).size(), 5, "  #0 "), 0) << withWaiter;
    EXPECT_EQ(withWaiter.find(Header(self)), std::string::npos);
    EXPECT_EQ(withoutWaiter.find(Header(waiterId)), std::string::npos) << withoutWaiter;
    EXPECT_NE(withoutWaiter.find(Header(self)), std::string::npos) << withoutWaiter;
}

TEST(StackTraces, TheMemoryMapShowsTheProgramsOwnFile) {
    const std::string program = platform::GetModuleFileName();
    // Takes the part after the last backslash; with none, npos + 1 wraps to 0 and the whole path
    // is used.
    const std::string name = program.substr(program.find_last_of('\\') + 1);
    const std::string map = platform::ProcessMemoryMap();
    EXPECT_NE(map.find(name), std::string::npos) << map.substr(0, 2000);
}

}  // namespace
