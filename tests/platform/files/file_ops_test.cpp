// Copying, moving, delayed moves, finding and attributes by path, on either system.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/files/change_notification.h"
#include "platform/files/file.h"
#include "platform/files/file_ops.h"
#include "platform/registry/registry.h"
#include "tests/platform/files/files_scratch.h"

namespace {

using FileOpsTest = files_test::FilesTest;

// The source is written once. Each row removes the destination and, when the row asks for one,
// writes it again before calling CopyFile.
TEST_F(FileOpsTest, CopyFileCases) {
    const struct {
        const char* what;
        const char* destBefore;  // nullptr: no destination
        bool readOnlyDest;
        bool failIfExists;
        bool copies;
        std::uint32_t error;
    } cases[] = {
        {"new", nullptr, false, false, true, 0},
        {"over an existing file", "old", false, false, true, 0},
        {"fail if exists", "old", false, true, false, platform::kErrorFileExists},
        {"over a read-only file", "old", true, false, false, platform::kErrorAccessDenied},
    };
    Put("source", "content");
    for (const auto& c : cases) {
        std::filesystem::remove(Path("dest"));
        if (c.destBefore != nullptr) {
            Put("dest", c.destBefore);
        }
        if (c.readOnlyDest) {
            // On this path the read-only state comes from the layer's attribute call, not from
            // host permissions, so the row behaves the same on either system.
            ASSERT_TRUE(platform::SetFileAttributes(Path("dest"), platform::kAttrReadOnly));
        }
        EXPECT_EQ(platform::CopyFile(Path("source"), Path("dest"), c.failIfExists), c.copies)
            << c.what;
        if (!c.copies) {
            EXPECT_EQ(platform::GetLastError(), c.error) << c.what;
        }
        // A refused copy leaves the old destination text. The only row with no destination is the
        // one that copies.
        EXPECT_EQ(Get("dest"), c.copies ? "content" : c.destBefore) << c.what;
        // The read-only attribute is cleared here so that the next row starts from a file without
        // it.
        platform::SetFileAttributes(Path("dest"), platform::kAttrNormal);
    }
    // After the loop, Path("dest") still exists, yet a missing source is reported as
    // kErrorFileNotFound. A destination in a missing folder is reported as kErrorPathNotFound.
    EXPECT_FALSE(platform::CopyFile(Path("source"), Path("NoFolder") + "/dest", false));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
    EXPECT_FALSE(platform::CopyFile(Path("nothing"), Path("dest"), false));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
}

TEST_F(FileOpsTest, CopyOverAFileAnotherOpenDeniesWritingFailsWith32) {
    Put("source", "new");
    Put("dest", "held");
    platform::File holder;
    ASSERT_TRUE(holder.Open(Path("dest"), platform::kAccessRead, platform::Creation::kOpenExisting,
                            platform::kShareRead));
    EXPECT_FALSE(platform::CopyFile(Path("source"), Path("dest"), false));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorSharingViolation);
    holder.Close();
    EXPECT_EQ(Get("dest"), "held");
}

TEST_F(FileOpsTest, MoveFileExReplacesOnlyWhenAsked) {
    Put("a", "first");
    Put("b", "second");
    // With flags 0, an existing destination fails with kErrorAlreadyExists, not the
    // kErrorFileExists that CopyFile uses.
    EXPECT_FALSE(platform::MoveFileEx(Path("a"), Path("b"), 0));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAlreadyExists);
    EXPECT_EQ(Get("b"), "second");
    EXPECT_TRUE(platform::MoveFileEx(Path("a"), Path("b"), platform::kMoveReplaceExisting));
    EXPECT_EQ(Get("b"), "first");
    EXPECT_FALSE(Exists("a"));
    // "a" is gone after the replacing move, so moving it again reports kErrorFileNotFound.
    EXPECT_FALSE(platform::MoveFile(Path("a"), Path("c")));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
    // A folder moves with what it holds.
    std::filesystem::create_directories(Path("dir"));
    Put("dir/inner", "x");
    EXPECT_TRUE(platform::MoveFile(Path("dir"), Path("moved")));
    EXPECT_EQ(Get("moved/inner"), "x");
    // An empty destination without the delay flag is refused as an invalid parameter. With the
    // delay flag, it records a delete.
    EXPECT_FALSE(platform::MoveFileEx(Path("b"), "", 0));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
}

// A delayed move is recorded, not done: the pair lands in the Session Manager's
// PendingFileRenameOperations, the source as "\??\" and its path, the destination behind a "!"
// when it may be replaced, and an empty destination for a delete.
TEST_F(FileOpsTest, DelayedMovesAreRecordedForTheNextStart) {
    Put("later", "stays");
    constexpr char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
    constexpr char kValue[] = "PendingFileRenameOperations";
    // A drive path with backslashes, as Windows records it.
    const std::string source = Path("later");
    const std::string dest = Path("moved");
    // The first call records a replacing move. The second records a delete of the destination
    // through an empty target. The third combines the delay flag with kMoveCopyAllowed, which is
    // refused, and nothing is moved on disk.
    ASSERT_TRUE(platform::MoveFileEx(
        source, dest, platform::kMoveDelayUntilReboot | platform::kMoveReplaceExisting));
    ASSERT_TRUE(platform::MoveFileEx(dest, "", platform::kMoveDelayUntilReboot));
    EXPECT_FALSE(platform::MoveFileEx(
        source, dest, platform::kMoveDelayUntilReboot | platform::kMoveCopyAllowed));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
    EXPECT_EQ(Get("later"), "stays");

    platform::RegKey key;
    // Open and QueryValue return 0 on success. The value's raw bytes are read so the strings can
    // be split out here.
    ASSERT_EQ(platform::RegKey::Open(platform::RootKey::kLocalMachine, kSessionManager, key), 0u);
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    ASSERT_EQ(key.QueryValue(kValue, &type, &data), 0u);
    EXPECT_EQ(type, platform::kRegMultiSz);
    std::vector<std::string> strings;
    std::string current;
    // The strings are split at each zero byte. Data ending in two zeros, such as "a\0b\0\0", gives
    // "a", "b" and a final empty string. The empty destination of the delete pair also comes out
    // as "".
    for (const std::uint8_t byte : data) {
        if (byte == 0) {
            strings.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(byte));
        }
    }
    // Windows writes the full path; the layer on Linux writes the drive path the host path maps
    // to: both end in the scratch folder's name and the file's.
    const auto endsWith = [](const std::string& text, const std::string& tail) {
        return text.size() >= tail.size() &&
               text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    // The value is machine-wide and may hold other pairs. Only entries ending in this scratch
    // folder's name plus the file name are treated as this test's.
    const std::string folder = "\\" + std::filesystem::path(scratch.Dir()).filename().string();
    const auto at = std::find_if(strings.begin(), strings.end(), [&](const std::string& s) {
        return s.rfind("\\??\\", 0) == 0 && endsWith(s, folder + "\\later");
    });
    ASSERT_NE(at, strings.end()) << "no pair for the scratch folder's file";
    // Four strings are expected from there: the source, the "!"-marked destination, the
    // destination again as the source of the delete, and the delete's empty destination.
    ASSERT_GE(strings.end() - at, 4);
    EXPECT_EQ(at[1].rfind("!\\??\\", 0), 0u) << at[1];
    EXPECT_TRUE(endsWith(at[1], folder + "\\moved")) << at[1];
    EXPECT_TRUE(endsWith(at[2], folder + "\\moved")) << at[2];
    EXPECT_EQ(at[3], "");

    // The machine's next start must not meet this test's pairs: they are taken out again.
    std::vector<std::uint8_t> kept;
    // The four strings at the match are skipped: it += 3 plus the loop's ++it steps past all four.
    // Every other string is copied back with its terminating zero.
    for (auto it = strings.begin(); it != strings.end(); ++it) {
        if (it == at) {
            it += 3;
            continue;
        }
        kept.insert(kept.end(), it->begin(), it->end());
        kept.push_back(0);
    }
    // When at most two bytes remain, the value is deleted instead of being written back.
    if (kept.size() <= 2) {
        EXPECT_EQ(key.DeleteValue(kValue), 0u);
    } else {
        EXPECT_EQ(key.SetValue(kValue, platform::kRegMultiSz, kept.data(), kept.size()), 0u);
    }
}

// Names come back sorted without regard to case: A.txt, ab.txt, b.txt, c.log, Sub. Only Sub
// carries the directory bit, and "*.LOG" still matches c.log.
TEST_F(FileOpsTest, FindMatchesWildcardsInNameOrder) {
    for (const char* name : {"b.txt", "A.txt", "c.log", "ab.txt"}) {
        Put(name, "x");
    }
    std::filesystem::create_directories(Path("Sub"));
    const struct {
        const char* pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"*", {"A.txt", "ab.txt", "b.txt", "c.log", "Sub"}},
        {"*.txt", {"A.txt", "ab.txt", "b.txt"}},
        {"?.txt", {"A.txt", "b.txt"}},
        {"*.LOG", {"c.log"}},
        {"none*", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        platform::FindData data;
        auto find = platform::FindHandle::First(Path(c.pattern), data);
        if (find) {
            do {
                names.push_back(data.name);
                EXPECT_EQ((data.attributes & platform::kAttrDirectory) != 0, data.name == "Sub");
            } while (find->Next(data));
            EXPECT_EQ(platform::GetLastError(), platform::kErrorNoMoreFiles) << c.pattern;
        } else {
            EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound) << c.pattern;
        }
        EXPECT_EQ(names, c.names) << c.pattern;
    }
    platform::FindData data;
    EXPECT_EQ(platform::FindHandle::First(Path("Missing") + "/*", data), nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
}

TEST_F(FileOpsTest, AttributesAndLastWriteTimeReadBack) {
    Put("file", "x");
    std::filesystem::create_directories(Path("dir"));
    const std::uint32_t kept = platform::kAttrReadOnly | platform::kAttrHidden;
    ASSERT_TRUE(platform::SetFileAttributes(Path("file"), kept));
    // Only the bits that were set are compared, since a read may report other bits as well.
    EXPECT_EQ(platform::GetFileAttributes(Path("file")) & kept, kept);
    ASSERT_TRUE(platform::SetFileAttributes(Path("file"), platform::kAttrNormal));
#ifdef _WIN32
    // Windows then reads back FILE_ATTRIBUTE_NORMAL alone; Wine keeps no archive bit and shows
    // every file with it.
    EXPECT_EQ(platform::GetFileAttributes(Path("file")) & ~platform::kAttrArchive &
                  ~platform::kAttrNormal,
              0u);
#else
    // Away from Windows, the layer reads a normal file back as kAttrNormal and nothing else.
    EXPECT_EQ(platform::GetFileAttributes(Path("file")), platform::kAttrNormal);
#endif
    EXPECT_NE(platform::GetFileAttributes(Path("dir")) & platform::kAttrDirectory, 0u);
    EXPECT_EQ(platform::GetFileAttributes(Path("missing")), platform::kInvalidAttributes);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
    // 2020-01-01 00:00:00 UTC.
    constexpr std::int64_t kTime = 132223104000000000;
    ASSERT_TRUE(platform::SetLastWriteTime(Path("file"), kTime));
    std::int64_t read = 0;
    ASSERT_TRUE(platform::GetLastWriteTime(Path("file"), read));
    EXPECT_EQ(read, kTime);
}

// Only the first three characters of "mkxyz" appear in the name, which ends in ".tmp" and is
// created on disk. A missing folder returns an empty name with kErrorDirectory.
TEST_F(FileOpsTest, TemporaryFileNamesAreMadeInTheFolder) {
    const std::string made = platform::GetTempFileName(scratch.Dir(), "mkxyz", 0);
    ASSERT_FALSE(made.empty());
    const std::string name = std::filesystem::path(made).filename().string();
    EXPECT_EQ(name.substr(0, 3), "mkx");
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    EXPECT_TRUE(std::filesystem::exists(made));
    EXPECT_TRUE(platform::GetTempFileName(Path("Missing"), "mk", 0).empty());
    EXPECT_EQ(platform::GetLastError(), platform::kErrorDirectory);
}

TEST_F(FileOpsTest, ChangeNotificationSignalsANewFileAndRearms) {
    auto notification = platform::ChangeNotification::FindFirst(scratch.Dir(), false,
                                                                platform::kNotifyChangeFileName);
    ASSERT_NE(notification, nullptr);
    // 258 means the wait timed out and 0 means signalled. The 10,000 ms waits put a limit on how
    // long a missing signal can hold the test.
    EXPECT_EQ(notification->Wait(0), 258u);
    Put("new.txt", "n");
    EXPECT_EQ(notification->Wait(10000), 0u);
    // The watch is re-armed before the delete, so the second signal comes from the delete and not
    // from the earlier create.
    ASSERT_TRUE(notification->FindNext());
    platform::DeleteFile(Path("new.txt"));
    EXPECT_EQ(notification->Wait(10000), 0u);

    EXPECT_EQ(platform::ChangeNotification::FindFirst(Path("missing"), false,
                                                      platform::kNotifyChangeFileName),
              nullptr);
    // Either missing-file code is accepted for a missing folder.
    const std::uint32_t missing = platform::GetLastError();
    EXPECT_TRUE(missing == platform::kErrorFileNotFound || missing == platform::kErrorPathNotFound)
        << missing;
    EXPECT_EQ(platform::ChangeNotification::FindFirst(scratch.Dir(), false, 0), nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
}

}  // namespace
