// Copying, moving and creating folders by Windows path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/files/file.h"
#include "platform/files/file_ops.h"
#include "tests/support/temp_sysroot.h"

namespace fs = std::filesystem;
using testing_support::ReadFile;

namespace {

// The fixture makes C:\Src and C:\Dst in a temporary sysroot. Host turns a path relative to drive
// C into the host path, so files can be set up and checked without going through the layer.
class FileOpsTest : public testing::Test {
protected:
    FileOpsTest() {
        fs::create_directories(root.DriveC() + "/Src");
        fs::create_directories(root.DriveC() + "/Dst");
    }
    std::string Host(const std::string& relative) const { return root.DriveC() + "/" + relative; }
    void Write(const std::string& relative, const std::string& content) {
        std::ofstream(Host(relative), std::ios::binary) << content;
    }
    std::string Read(const std::string& relative) const { return ReadFile(Host(relative)); }
    // Names in a folder, to show that a failed operation leaves no temporary file behind.
    std::set<std::string> Listing(const std::string& relative) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(Host(relative))) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    testing_support::TempSysroot root;
};

// Each row sets up the source and destination, calls CopyFile, and then checks either the copied
// content or the error.
TEST_F(FileOpsTest, CopyFileCases) {
    const struct {
        const char* name;
        bool sourceExists;
        const char* destBefore;  // nullptr: no destination
        bool destReadOnly;
        bool failIfExists;
        const char* dest;
        bool copies;
        std::uint32_t error;
    } cases[] = {
        {"new destination", true, nullptr, false, true, "C:\\Dst\\f.txt", true, 0},
        {"overwrite allowed", true, "old", false, false, "C:\\dst\\F.TXT", true, 0},
        {"overwrite refused", true, "old", false, true, "C:\\Dst\\f.txt", false,
         platform::kErrorFileExists},
        {"missing source", false, "old", false, false, "C:\\Dst\\f.txt", false,
         platform::kErrorFileNotFound},
        {"missing folder", true, nullptr, false, false, "C:\\Nowhere\\f.txt", false,
         platform::kErrorPathNotFound},
        {"read-only destination", true, "old", true, false, "C:\\Dst\\f.txt", false,
         platform::kErrorAccessDenied},
        {"destination is a folder", true, nullptr, false, false, "C:\\Src", false,
         platform::kErrorAccessDenied},
    };
    // Both files are removed at the start of each row, so no row sees what the previous row left
    // behind.
    for (const auto& c : cases) {
        fs::remove(Host("Src/f.txt"));
        fs::remove(Host("Dst/f.txt"));
        if (c.sourceExists) {
            Write("Src/f.txt", "fresh content");
        }
        if (c.destBefore != nullptr) {
            Write("Dst/f.txt", c.destBefore);
            if (c.destReadOnly) {
                // The destination is made read-only through its host mode, owner read only, which
                // CopyFile must refuse with access denied.
                fs::permissions(Host("Dst/f.txt"), fs::perms::owner_read);
            }
        }
        // The listing is taken before the call and compared after a failure. It must match
        // exactly, so a refused copy creates nothing in Dst, not even a partial file.
        const auto listing = Listing("Dst");
        EXPECT_EQ(platform::CopyFile("C:\\Src\\f.txt", c.dest, c.failIfExists), c.copies) << c.name;
        if (c.copies) {
            EXPECT_EQ(Read("Dst/f.txt"), "fresh content") << c.name;
            EXPECT_EQ(Listing("Dst"), std::set<std::string>{"f.txt"}) << c.name;
        } else {
            EXPECT_EQ(platform::GetLastError(), c.error) << c.name;
            EXPECT_EQ(Listing("Dst"), listing) << c.name;
            if (c.destBefore != nullptr) {
                EXPECT_EQ(Read("Dst/f.txt"), c.destBefore) << c.name;
            }
        }
    }
}

// The copy keeps the host mode 0500 (owner read and execute), the layer's attributes (read-only
// plus system), and the last-write time set on the source.
TEST_F(FileOpsTest, CopyKeepsModeAttributesAndWriteTime) {
    Write("Src/tool.exe", "MZ program");
    fs::permissions(Host("Src/tool.exe"), fs::perms::owner_read | fs::perms::owner_exec);
    ASSERT_TRUE(platform::SetFileAttributes("C:\\Src\\tool.exe",
                                            platform::kAttrReadOnly | platform::kAttrSystem));
    constexpr std::int64_t kWhen = 132000000000000000;  // 2019
    ASSERT_TRUE(platform::SetLastWriteTime("C:\\Src\\tool.exe", kWhen));
    ASSERT_TRUE(platform::CopyFile("C:\\Src\\tool.exe", "C:\\Dst\\tool.exe", true));
    struct stat st {};
    ASSERT_EQ(stat(Host("Dst/tool.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0500u);
    EXPECT_EQ(platform::GetFileAttributes("C:\\Dst\\tool.exe"),
              platform::GetFileAttributes("C:\\Src\\tool.exe"));
    std::int64_t copiedTime = 0;
    ASSERT_TRUE(platform::GetLastWriteTime("C:\\Dst\\tool.exe", copiedTime));
    EXPECT_EQ(copiedTime, kWhen);
}

TEST_F(FileOpsTest, CopyOfALargeFileIsExact) {
    // The buffer is 3,145,745 bytes, which is 393,218 eight-byte steps plus 1. The loop fills
    // every full step, and the single last byte stays zero.
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15;  // xorshift: cheap bytes that do not repeat
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(&bytes[i], &state, 8);
    }
    Write("Src/big.bin", bytes);
    Write("Dst/big.bin", "short old content");
    // The destination already holds other content, and the copy must replace it so that all
    // 3,145,745 bytes compare equal.
    ASSERT_TRUE(platform::CopyFile("C:\\Src\\big.bin", "C:\\Dst\\big.bin", false));
    EXPECT_TRUE(Read("Dst/big.bin") == bytes);
}

// An open that shares only reading refuses other writers. The copy fails with a sharing violation
// and leaves the old content in place.
TEST_F(FileOpsTest, CopyOverAFileThatIsNotSharedForWritingFails) {
    Write("Src/f.txt", "new");
    Write("Dst/f.txt", "in use");
    platform::File user;
    ASSERT_TRUE(user.Open("C:\\Dst\\f.txt", platform::kAccessRead,
                          platform::Creation::kOpenExisting, platform::kShareRead));
    EXPECT_FALSE(platform::CopyFile("C:\\Src\\f.txt", "C:\\Dst\\f.txt", false));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorSharingViolation);
    EXPECT_EQ(Read("Dst/f.txt"), "in use");
    // Hidden destinations are refused as well, as Windows refuses them.
    user.Close();
    // After the handle closes, a hidden destination is refused with access denied even when
    // overwriting is allowed.
    ASSERT_TRUE(platform::SetFileAttributes("C:\\Dst\\f.txt", platform::kAttrHidden));
    EXPECT_FALSE(platform::CopyFile("C:\\Src\\f.txt", "C:\\Dst\\f.txt", false));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
}

// A writer that shares reading lets the copy take the bytes the file holds now. A holder that
// shares nothing makes the copy fail with a sharing violation.
TEST_F(FileOpsTest, CopyOfAFileBeingWrittenTakesWhatItHoldsUnlessReadingIsDenied) {
    Write("Src/log.txt", "first lines");
    Write("Src/locked.txt", "private");
    platform::File writer;
    ASSERT_TRUE(writer.Open("C:\\Src\\log.txt", platform::kAccessWrite,
                            platform::Creation::kOpenExisting, platform::kShareRead));
    EXPECT_TRUE(platform::CopyFile("C:\\Src\\log.txt", "C:\\Dst\\log.txt", false));
    EXPECT_EQ(Read("Dst/log.txt"), "first lines");
    platform::File holder;
    ASSERT_TRUE(holder.Open("C:\\Src\\locked.txt", platform::kAccessWrite,
                            platform::Creation::kOpenExisting, platform::kShareNone));
    EXPECT_FALSE(platform::CopyFile("C:\\Src\\locked.txt", "C:\\Dst\\locked.txt", false));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorSharingViolation);
}

// kMoveCopyAllowed alone does not replace an existing destination, and that case fails with
// kErrorAlreadyExists. kMoveReplaceExisting replaces a destination unless it is read-only. After a
// failure, both files keep their content.
TEST_F(FileOpsTest, MoveCases) {
    const struct {
        const char* name;
        const char* destBefore;  // nullptr: no destination
        bool destReadOnly;
        unsigned flags;
        bool moves;
        std::uint32_t error;
    } cases[] = {
        {"plain move", nullptr, false, platform::kMoveCopyAllowed, true, 0},
        {"destination exists", "old", false, platform::kMoveCopyAllowed, false,
         platform::kErrorAlreadyExists},
        {"replace", "old", false, platform::kMoveReplaceExisting, true, 0},
        {"replace read-only", "old", true, platform::kMoveReplaceExisting, false,
         platform::kErrorAccessDenied},
    };
    for (const auto& c : cases) {
        fs::remove(Host("Dst/m.txt"));
        // The source is written again for each row, since a successful move in the previous row
        // removed it.
        Write("Src/m.txt", "moving");
        if (c.destBefore != nullptr) {
            Write("Dst/m.txt", c.destBefore);
            if (c.destReadOnly) {
                fs::permissions(Host("Dst/m.txt"), fs::perms::owner_read);
            }
        }
        EXPECT_EQ(platform::MoveFileEx("C:\\Src\\m.txt", "C:\\Dst\\m.txt", c.flags), c.moves)
            << c.name;
        if (c.moves) {
            EXPECT_FALSE(fs::exists(Host("Src/m.txt"))) << c.name;
            EXPECT_EQ(Read("Dst/m.txt"), "moving") << c.name;
        } else {
            EXPECT_EQ(platform::GetLastError(), c.error) << c.name;
            EXPECT_EQ(Read("Src/m.txt"), "moving") << c.name;
            EXPECT_EQ(Read("Dst/m.txt"), c.destBefore) << c.name;
        }
    }
    EXPECT_FALSE(platform::MoveFile("C:\\Src\\missing.txt", "C:\\Dst\\x.txt"));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
    // An empty destination with flags 0 is refused as an invalid parameter.
    EXPECT_FALSE(platform::MoveFileEx("C:\\Dst\\m.txt", "", 0));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
}

// Moving a folder carries its whole subtree. A rename that changes only the case of a name
// succeeds and leaves only the new spelling in the folder.
TEST_F(FileOpsTest, MoveFoldersAndChangeTheCaseOfANameOnly) {
    fs::create_directories(Host("Src/Tree/Inner"));
    Write("Src/Tree/Inner/leaf.txt", "leaf");
    ASSERT_TRUE(platform::MoveFile("C:\\Src\\Tree", "C:\\Dst\\Moved"));
    EXPECT_EQ(Read("Dst/Moved/Inner/leaf.txt"), "leaf");
    EXPECT_FALSE(fs::exists(Host("Src/Tree")));

    Write("Dst/readme.txt", "r");
    ASSERT_TRUE(platform::MoveFile("C:\\Dst\\readme.txt", "C:\\Dst\\README.TXT"));
    EXPECT_EQ(Listing("Dst"), (std::set<std::string>{"Moved", "README.TXT"}));
}

// Opened without delete sharing, the file cannot be moved. Reopened with kShareDelete, the same
// move succeeds while the file is still open.
TEST_F(FileOpsTest, MovingAFileThatIsOpenWithoutDeleteSharingFails) {
    Write("Src/busy.txt", "busy");
    platform::File user;
    ASSERT_TRUE(
        user.Open("C:\\Src\\busy.txt", platform::kAccessRead, platform::Creation::kOpenExisting));
    EXPECT_FALSE(platform::MoveFile("C:\\Src\\busy.txt", "C:\\Dst\\busy.txt"));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorSharingViolation);
    user.Close();
    ASSERT_TRUE(user.Open("C:\\Src\\busy.txt", platform::kAccessRead,
                          platform::Creation::kOpenExisting,
                          platform::kShareRead | platform::kShareDelete));
    EXPECT_TRUE(platform::MoveFile("C:\\Src\\busy.txt", "C:\\Dst\\busy.txt"));
}

// The test runs only when /dev/shm sits on a different device (st_dev) from the sysroot. Otherwise
// the move stays on one file system and the test proves nothing, so it is skipped.
TEST_F(FileOpsTest, MoveAcrossFileSystemsCopiesThenDeletes) {
    struct stat here {};
    struct stat shm {};
    if (stat(root.Dir().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 ||
        here.st_dev == shm.st_dev) {
        GTEST_SKIP() << "/dev/shm is not another file system here";
    }
    // The process id in the name keeps parallel runs from sharing the folder.
    const std::string other = "/dev/shm/marnock-move-" + std::to_string(getpid());
    fs::create_directories(other);
    Write("Src/far.txt", "far away");
    fs::permissions(Host("Src/far.txt"), fs::perms::owner_read);
    fs::create_directories(Host("Src/FarTree/Sub"));
    Write("Src/FarTree/Sub/x.txt", "x");

    // With flags 0, a move across devices fails with kErrorNotSameDevice. MoveFile then succeeds
    // for a file and a folder tree by copying and then deleting, and the read-only attribute
    // arrives with the file.
    EXPECT_FALSE(platform::MoveFileEx("C:\\Src\\far.txt", other + "/far.txt", 0));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorNotSameDevice);
    EXPECT_TRUE(platform::MoveFile("C:\\Src\\far.txt", other + "/far.txt"));
    EXPECT_TRUE(platform::MoveFile("C:\\Src\\FarTree", other + "/FarTree"));
    EXPECT_EQ(ReadFile(other + "/far.txt"), "far away");
    EXPECT_NE(platform::GetFileAttributes(other + "/far.txt") & platform::kAttrReadOnly, 0u);
    EXPECT_EQ(ReadFile(other + "/FarTree/Sub/x.txt"), "x");
    EXPECT_FALSE(fs::exists(Host("Src/far.txt")));
    EXPECT_FALSE(fs::exists(Host("Src/FarTree")));
    // And back, onto an existing file that may be replaced.
    Write("Src/far.txt", "stale");
    // The move back needs kMoveReplaceExisting because a stale Src/far.txt exists, and
    // kMoveCopyAllowed because it crosses devices.
    EXPECT_TRUE(platform::MoveFileEx(other + "/far.txt", "C:\\Src\\far.txt",
                                     platform::kMoveCopyAllowed | platform::kMoveReplaceExisting));
    EXPECT_EQ(Read("Src/far.txt"), "far away");
    fs::remove_all(other);
}

// Creating a folder that exists under a different case fails with kErrorAlreadyExists. A missing
// parent fails with kErrorPathNotFound.
TEST_F(FileOpsTest, CreateDirectoryCases) {
    EXPECT_TRUE(platform::CreateDirectory("C:\\Dst\\New"));
    EXPECT_TRUE(fs::is_directory(Host("Dst/New")));
    EXPECT_FALSE(platform::CreateDirectory("C:\\dst\\new"));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAlreadyExists);
    EXPECT_FALSE(platform::CreateDirectory("C:\\Missing\\New"));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
}

}  // namespace
