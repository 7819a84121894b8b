// The Windows folder and the temporary folder, and the event's look that takes nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/event.h"
#include "platform/base/paths.h"
#include "platform/base/system_folders.h"
#include "tests/support/scratch.h"

namespace {

TEST(SystemFolders, AreDrivePathsOfFoldersThatExist) {
    testing_support::Scratch scratch;
    const std::string windows = platform::GetWindowsDirectory();
    const std::string temp = platform::GetTempPath();
    ASSERT_TRUE(platform::IsDrivePath(windows)) << windows;
    ASSERT_TRUE(platform::IsDrivePath(temp)) << temp;
    EXPECT_NE(windows.back(), '\\');
    EXPECT_EQ(temp.back(), '\\');
    EXPECT_TRUE(std::filesystem::is_directory(platform::ToHostPath(windows))) << windows;
    EXPECT_TRUE(std::filesystem::is_directory(platform::ToHostPath(temp))) << temp;
}

TEST(Event, LookingAtAnAutoResetEventDoesNotTakeIt) {
    platform::Event automatic(false, true);
    EXPECT_TRUE(automatic.IsSet());
    EXPECT_TRUE(automatic.IsSet());
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.IsSet());
    EXPECT_FALSE(automatic.Wait(0));
}

}  // namespace
