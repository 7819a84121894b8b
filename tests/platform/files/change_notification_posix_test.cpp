// Folder change notifications: which changes signal, re-arming, and folders that cannot be
// watched.
#include "platform/files/change_notification.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/event.h"
#include "platform/base/last_error.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::TempSysroot;
namespace fs = std::filesystem;

// These are the wait results the tests compare against: 0 when the notification is signalled and
// 258 when a wait times out.
constexpr std::uint32_t kSignalled = 0;
constexpr std::uint32_t kTimedOut = 258;

// The filter is for name changes only, in the watched folder itself; the subtree flag is false.
TEST(ChangeNotificationTest, FileNamesSignalUntilReArmedAndContentDoesNot) {
    TempSysroot root;
    const std::string folder = root.Dir() + "/watched";
    fs::create_directories(folder + "/sub");
    std::ofstream(folder + "/existing.txt") << "x";
    auto notification =
        platform::ChangeNotification::FindFirst(folder, false, platform::kNotifyChangeFileName);
    ASSERT_NE(notification, nullptr);
    // Files that existed before FindFirst do not count, so a fresh watch times out.
    EXPECT_EQ(notification->Wait(0), kTimedOut);

    // Writing a file that exists changes no name.
    std::ofstream(folder + "/existing.txt", std::ios::app) << "more";
    EXPECT_EQ(notification->Wait(0), kTimedOut);
    // Nor does a new file in a subfolder, which is not watched.
    std::ofstream(folder + "/sub/inner.txt") << "x";
    EXPECT_EQ(notification->Wait(0), kTimedOut);

    // Creating a name directly in the watched folder is the first change that signals.
    std::ofstream(folder + "/report.txt") << "x";
    EXPECT_EQ(notification->Wait(platform::kInfinite), kSignalled);
    // It stays signalled until it is re-armed.
    EXPECT_EQ(notification->Wait(0), kSignalled);
    // FindNext re-arms the watch. From then on, only a new name change signals it again.
    ASSERT_TRUE(notification->FindNext());
    EXPECT_EQ(notification->Wait(0), kTimedOut);

    // A change made before the next re-arm is not lost.
    fs::rename(folder + "/report.txt", folder + "/renamed.txt");
    // The rename came after the previous re-arm. This FindNext keeps that pending change instead
    // of dropping it, so the following wait still sees it.
    ASSERT_TRUE(notification->FindNext());
    EXPECT_EQ(notification->Wait(platform::kInfinite), kSignalled);
    ASSERT_TRUE(notification->FindNext());
    // A delete after a re-arm signals like any other name change.
    fs::remove(folder + "/renamed.txt");
    EXPECT_EQ(notification->Wait(platform::kInfinite), kSignalled);
}

// With the subtree flag set, a file created one level down signals the watch.
TEST(ChangeNotificationTest, SubtreeWatchAndFoldersThatCannotBeWatched) {
    TempSysroot root;
    const std::string folder = root.Dir() + "/tree";
    fs::create_directories(folder + "/sub");
    auto subtree =
        platform::ChangeNotification::FindFirst(folder, true, platform::kNotifyChangeFileName);
    ASSERT_NE(subtree, nullptr);
    std::ofstream(folder + "/sub/inner.txt") << "x";
    EXPECT_EQ(subtree->Wait(platform::kInfinite), kSignalled);

    const struct {
        std::string folder;
        std::uint32_t filter;
        std::uint32_t error;
    } cases[] = {
        {root.Dir() + "/missing", platform::kNotifyChangeFileName, platform::kErrorFileNotFound},
        {root.Dir() + "/missing/deeper", platform::kNotifyChangeFileName,
         platform::kErrorPathNotFound},
        {folder, 0, platform::kErrorInvalidParameter},
    };
    // Each failing FindFirst returns null and sets its own error. A missing folder, a folder under
    // a missing parent, and a zero filter each give a different code, and a plain file gives
    // kErrorDirectory.
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ChangeNotification::FindFirst(c.folder, false, c.filter), nullptr)
            << c.folder;
        EXPECT_EQ(platform::GetLastError(), c.error) << c.folder;
    }
    std::ofstream(root.Dir() + "/file.txt") << "x";
    EXPECT_EQ(platform::ChangeNotification::FindFirst(root.Dir() + "/file.txt", false,
                                                      platform::kNotifyChangeFileName),
              nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorDirectory);
}

}  // namespace
