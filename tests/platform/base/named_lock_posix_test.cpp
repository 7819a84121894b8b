// Named locks on Linux: lock files in the system root's lock folder.
#include <gtest/gtest.h>

#include "platform/base/named_lock.h"
#include "tests/support/temp_sysroot.h"

namespace {

TEST(NamedLock, IsAFileOfTheSystemRootNamedWithItsScope) {
    testing_support::TempSysroot root;
    // The backslash in the scoped name becomes an underscore. The lock is the file
    // `<root>/locks/<name>.lock`.
    auto lock = platform::NamedLock::Create("Global\\MarnockSingleLock");
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->FilePath(), root.Root() + "/locks/Global_MarnockSingleLock.lock");
}

TEST(NamedLock, UnusableLockFolderGivesNoLock) {
    testing_support::TempSysroot root;
    std::filesystem::remove_all(root.Root() + "/locks");
    { std::ofstream(root.Root() + "/locks") << "not a folder"; }
    EXPECT_EQ(platform::NamedLock::Create("MarnockSingleLock"), nullptr);
}

}  // namespace
