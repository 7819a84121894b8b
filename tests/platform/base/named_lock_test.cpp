// Named locks exclude every other holder on the same system root.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/base/named_lock.h"
#include "tests/support/temp_sysroot.h"

namespace {

using Result = platform::NamedLock::WaitResult;

TEST(NamedLock, HeldLockIsRefusedToOthersUntilFullyReleased) {
    testing_support::TempSysroot root;
    auto first = platform::NamedLock::Create("Global\\MarnockSingleLock");
    auto second = platform::NamedLock::Create("Global\\MarnockSingleLock");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->FilePath(), root.Root() + "/locks/Global_MarnockSingleLock.lock");

    EXPECT_EQ(first->TryAcquire(), Result::kAcquired);
    EXPECT_EQ(first->TryAcquire(), Result::kAcquired);  // taken again by its owner
    EXPECT_EQ(second->TryAcquire(), Result::kTimeout);
    first->Release();
    EXPECT_EQ(second->TryAcquire(), Result::kTimeout);  // still held once
    first->Release();
    EXPECT_EQ(second->TryAcquire(), Result::kAcquired);
}

TEST(NamedLock, ExcludesAnotherProcess) {
    testing_support::TempSysroot root;
    auto lock = platform::NamedLock::Create("Global\\MarnockSingleLock");
    ASSERT_TRUE(lock);
    ASSERT_EQ(lock->TryAcquire(), Result::kAcquired);
    const pid_t child = fork();
    if (child == 0) {
        auto other = platform::NamedLock::Create("Global\\MarnockSingleLock");
        _exit(other && other->TryAcquire() == Result::kTimeout ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(NamedLock, UnusableLockFolderGivesNoLock) {
    testing_support::TempSysroot root;
    std::filesystem::remove_all(root.Root() + "/locks");
    { std::ofstream(root.Root() + "/locks") << "not a folder"; }
    EXPECT_EQ(platform::NamedLock::Create("MarnockSingleLock"), nullptr);
}

}  // namespace
