// The Windows folder, the temporary folder and the program's state folder, and the event's look
// that takes nothing.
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

// The journals of the runs lie there: it is made on demand, the same each time, and this
// account's own.
TEST(SystemFolders, TheProgramStateFolderIsMadeAndIsThisAccountsOwn) {
    testing_support::Scratch scratch;
    const std::string folder = platform::GetProgramStateFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    EXPECT_EQ(platform::GetProgramStateFolder(), folder);
    EXPECT_EQ(platform::GetProgramStateOwnerIfAnother(), "");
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
