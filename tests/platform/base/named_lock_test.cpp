// Named locks exclude every other holder on the machine, in this process and in others.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/base/named_lock.h"
#include "tests/support/scratch.h"
#include "tests/support/self_process.h"

namespace {

using Result = platform::NamedLock::WaitResult;

// The helper process tries the lock the test holds: it exits 0 when it is refused.
[[maybe_unused]] const int helperRun =
    testing_support::RunHelperIfAsked("MARNOCK_NAMED_LOCK_HELPER", [](const char* name) {
        auto other = platform::NamedLock::Create(name);
        return other && other->TryAcquire() == Result::kTimeout ? 0 : 1;
    });

// The holder is a thread: on Windows a mutex belongs to the thread that took it, so the other
// holder must be another thread (or process) to be refused. (The Linux side also refuses a second
// lock object of the same name in the holding thread, where Windows grants it; see the report in
// named_lock.h.)
TEST(NamedLock, HeldLockIsRefusedToOthersUntilFullyReleased) {
    testing_support::Scratch scratch;
    const std::string name = "Global\\" + scratch.Name("Single");
    auto first = platform::NamedLock::Create(name);
    auto second = platform::NamedLock::Create(name);
    ASSERT_TRUE(first && second);
    const auto otherThreadTries = [&second] {
        Result result = Result::kFailed;
        std::thread([&] {
            result = second->TryAcquire();
            if (result == Result::kAcquired) {
                second->Release();
            }
        }).join();
        return result;
    };

    EXPECT_EQ(first->TryAcquire(), Result::kAcquired);
    EXPECT_EQ(first->TryAcquire(), Result::kAcquired);  // taken again by its owner
    EXPECT_EQ(otherThreadTries(), Result::kTimeout);
    first->Release();
    EXPECT_EQ(otherThreadTries(), Result::kTimeout);  // still held once
    first->Release();
    EXPECT_EQ(otherThreadTries(), Result::kAcquired);
    // Releasing a lock that is not held changes nothing.
    first->Release();
    EXPECT_EQ(otherThreadTries(), Result::kAcquired);
}

TEST(NamedLock, ExcludesAnotherProcess) {
    testing_support::Scratch scratch;
    const std::string name = "Global\\" + scratch.Name("Single");
    auto lock = platform::NamedLock::Create(name);
    ASSERT_TRUE(lock);
    ASSERT_EQ(lock->TryAcquire(), Result::kAcquired);
    testing_support::Environment environment = {{"MARNOCK_NAMED_LOCK_HELPER", name}};
#ifndef _WIN32
    environment.emplace_back("MARNOCK_SYSROOT", scratch.Sysroot().Root());
#endif
    testing_support::SelfProcess helper(environment);
    EXPECT_TRUE(helper.Succeeded());
}

}  // namespace
