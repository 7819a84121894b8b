// The single-instance lock between application objects on one system root.
#include <gtest/gtest.h>

#include "app/marnock_app.h"
#include "tests/support/temp_sysroot.h"

namespace {

TEST(MarnockApp, OnlyOneApplicationHoldsTheLockUntilItEnds) {
    testing_support::TempSysroot root;
    auto first = std::make_unique<CMarnockApp>();
    CMarnockApp second;
    ASSERT_TRUE(first->HasLock());
    EXPECT_EQ(first->OsVersion().major, 10u);
    EXPECT_TRUE(first->TryLock());
    EXPECT_TRUE(first->TryLock());  // Install after a refused Remove, say: counted again
    EXPECT_FALSE(second.TryLock());
    first.reset();  // releases once for each time it was taken
    EXPECT_TRUE(second.TryLock());
}

TEST(MarnockApp, WithoutALockNothingIsRefused) {
    testing_support::TempSysroot root;
    std::filesystem::remove_all(root.Root() + "/locks");
    { std::ofstream(root.Root() + "/locks") << "not a folder"; }
    CMarnockApp app;
    EXPECT_FALSE(app.HasLock());
    EXPECT_TRUE(app.TryLock());
    EXPECT_TRUE(app.TryLock());
}

}  // namespace
