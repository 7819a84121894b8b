// The shell's special folders, on either system.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/base/last_error.h"
#include "platform/files/file_ops.h"
#include "platform/shell/shell_folders.h"
#include "tests/support/scratch.h"

namespace {

TEST(ShellFolders, EachFolderIsAnAbsolutePathOfAnExistingFolder) {
    testing_support::Scratch scratch;
    for (int id : {platform::kFolderCommonStartMenu, platform::kFolderCommonPrograms,
                   platform::kFolderCommonStartup, platform::kFolderCommonDesktop,
                   platform::kFolderWindows, platform::kFolderSystem, platform::kFolderProgramFiles,
                   platform::kFolderProgramFilesCommon}) {
        const std::string path = platform::GetSpecialFolderPath(id);
        // At least four characters, so the drive checks below stay in range and a name follows the
        // root.
        ASSERT_GE(path.size(), 4u) << id;
        // A drive, its root and a name: "C:\Windows".
        EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                    path[2] == '\\')
            << id << " " << path;
        // No trailing backslash, so callers can append a backslash and a name.
        EXPECT_NE(path.back(), '\\') << id << " " << path;
        const std::uint32_t attributes = platform::GetFileAttributes(path);
        EXPECT_NE(attributes, platform::kInvalidAttributes) << path;
        EXPECT_NE(attributes & platform::kAttrDirectory, 0u) << path;
    }
}

TEST(ShellFolders, TheSystemFolderLiesInTheWindowsFolder) {
    testing_support::Scratch scratch;
    const std::string windows = platform::GetSpecialFolderPath(platform::kFolderWindows);
    const std::string system = platform::GetSpecialFolderPath(platform::kFolderSystem);
    ASSERT_FALSE(windows.empty());
    // Compares with a trailing backslash, so a sibling folder whose name merely starts with the
    // Windows folder's name would not pass.
    EXPECT_EQ(system.substr(0, windows.size() + 1), windows + "\\");
}

TEST(ShellFolders, AnUnknownIdHasNoPath) {
    testing_support::Scratch scratch;
    // Cleared first, so a nonzero last error afterwards must come from the call with the unknown
    // id.
    platform::SetLastError(0);
    EXPECT_EQ(platform::GetSpecialFolderPath(999), "");
    EXPECT_NE(platform::GetLastError(), 0u);
}

}  // namespace
