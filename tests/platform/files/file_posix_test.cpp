// Linux only: files opened by their Windows paths on the system root, read-only files by their
// mode bits, an exclusive open against another process, and names planted in a shared folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "platform/base/last_error.h"
#include "platform/files/file.h"
#include "platform/files/file_ops.h"
#include "tests/support/temp_sysroot.h"

namespace fs = std::filesystem;
using platform::Creation;
using testing_support::ReadFile;

namespace {

// Each test gets a fresh TempSysroot. Write and Read take a path relative to the root's C: drive
// folder, so the "ro.txt" written here is the file that "C:\\ro.txt" names when opened through
// platform::File.
class FileTest : public testing::Test {
protected:
    // Binary mode keeps the bytes unchanged. The temporary stream closes at the end of the
    // statement, so the content is on disk before the next line runs.
    void Write(const std::string& relative, const std::string& content) {
        std::ofstream(root.DriveC() + "/" + relative, std::ios::binary) << content;
    }
    std::string Read(const std::string& relative) {
        return ReadFile(root.DriveC() + "/" + relative);
    }

    // Owns the temporary system root; every path below is built from its DriveC() or Dir().
    testing_support::TempSysroot root;
};

// Short names for the access and share flags, so the tables below can combine them with |.
constexpr unsigned kR = platform::kAccessRead;
constexpr unsigned kW = platform::kAccessWrite;
constexpr unsigned kShR = platform::kShareRead;
constexpr unsigned kShW = platform::kShareWrite;
constexpr unsigned kShD = platform::kShareDelete;

TEST_F(FileTest, FoldersAndReadOnlyFilesAreRefused) {
    fs::create_directories(root.DriveC() + "/Folder");
    Write("ro.txt", "keep");
    // No write bit is left for anyone, so the file is read-only by its mode bits alone.
    fs::permissions(root.DriveC() + "/ro.txt", fs::perms::owner_read | fs::perms::group_read);
    platform::File file;
    // A folder is refused even for reading, and the refusal is reported as access denied rather
    // than as a missing file.
    EXPECT_FALSE(file.Open("C:\\Folder", platform::kAccessRead, Creation::kOpenExisting));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
    EXPECT_FALSE(file.Open("C:\\ro.txt", platform::kAccessWrite, Creation::kOpenExisting));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
    // kCreateAlways would cut the file to nothing. The check on the next line shows the refusal
    // came before any truncation.
    EXPECT_FALSE(file.Open("C:\\ro.txt", platform::kAccessRead, Creation::kCreateAlways));
    EXPECT_EQ(Read("ro.txt"), "keep");
    EXPECT_TRUE(file.Open("C:\\ro.txt", platform::kAccessRead, Creation::kOpenExisting));
    // The parent folder Missing does not exist, so even kOpenAlways, which would create the file,
    // fails with path not found rather than file not found.
    EXPECT_FALSE(file.Open("C:\\Missing\\x.txt", platform::kAccessRead, Creation::kOpenAlways));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
}

TEST_F(FileTest, ExclusiveOpenHoldsOffAnotherProcess) {
    Write("port.lock", "");
    platform::File holder;
    // holder shares nothing and stays open until the test ends, so the lock is held while the
    // child tries its open.
    ASSERT_TRUE(
        holder.Open("C:\\port.lock", kR | kW, Creation::kOpenExisting, platform::kShareNone));
    // The second open must come from another process. The child reports its result only through
    // its exit code: 0 when the open fails with a sharing violation, 1 otherwise.
    const pid_t child = fork();
    if (child == 0) {
        platform::File other;
        const bool opened = other.Open("C:\\port.lock", kR, Creation::kOpenExisting);
        // _exit skips the atexit handlers and stdio flushing that the child inherited from the
        // test process.
        _exit(!opened && platform::GetLastError() == platform::kErrorSharingViolation ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(FileTest, DeleteFileFollowsWindowsRules) {
    fs::create_directories(root.DriveC() + "/Dir");
    Write("plain.txt", "p");
    Write("ro.txt", "r");
    Write("open.txt", "o");
    Write("shared.txt", "s");
    // Only the owner's read bit is left, which makes the file read-only for the delete case below.
    fs::permissions(root.DriveC() + "/ro.txt", fs::perms::owner_read);
    platform::File open;
    // Opened with the default share mode. The table expects this to block deletion with a sharing
    // violation.
    ASSERT_TRUE(open.Open("C:\\open.txt", kR, Creation::kOpenExisting));
    platform::File shared;
    // kShD is included in the share mode, so this file can be deleted while the handle is still
    // open.
    ASSERT_TRUE(shared.Open("C:\\shared.txt", kR, Creation::kOpenExisting, kShR | kShW | kShD));
    // The rows run in order and depend on it. The second plain.txt row fails with file not found
    // only because the first row has already deleted that file.
    const struct {
        const char* path;
        bool deleted;
        std::uint32_t error;
    } cases[] = {
        {"C:\\plain.txt", true, 0},
        {"C:\\plain.txt", false, platform::kErrorFileNotFound},
        {"C:\\Nowhere\\plain.txt", false, platform::kErrorPathNotFound},
        {"C:\\ro.txt", false, platform::kErrorAccessDenied},
        {"C:\\Dir", false, platform::kErrorAccessDenied},
        {"C:\\open.txt", false, platform::kErrorSharingViolation},
        {"C:\\shared.txt", true, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::DeleteFile(c.path), c.deleted) << c.path;
        // The error is checked only on failure, because the table's 0 for successful rows is never
        // compared.
        if (!c.deleted) {
            EXPECT_EQ(platform::GetLastError(), c.error) << c.path;
        }
    }
    EXPECT_TRUE(fs::exists(root.DriveC() + "/open.txt"));
    // shared.txt is gone from the folder even though the shared handle has not been closed yet.
    EXPECT_FALSE(fs::exists(root.DriveC() + "/shared.txt"));
}

TEST_F(FileTest, RemoveDirectoryOnlyWhenEmpty) {
    fs::create_directories(root.DriveC() + "/Full/Sub");
    fs::create_directories(root.DriveC() + "/Empty");
    Write("file.txt", "f");
    // Full still holds Sub, so the call fails with directory not empty.
    EXPECT_FALSE(platform::RemoveDirectory("C:\\Full"));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorDirNotEmpty);
    // Naming a plain file gives kErrorDirectory, not access denied.
    EXPECT_FALSE(platform::RemoveDirectory("C:\\file.txt"));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorDirectory);
    EXPECT_FALSE(platform::RemoveDirectory("C:\\Missing"));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
    // The drive letter and the name differ in case from the folder "Empty" on disk, yet removal is
    // expected to work: names are matched without regard to case.
    EXPECT_TRUE(platform::RemoveDirectory("c:\\EMPTY"));
    EXPECT_FALSE(fs::exists(root.DriveC() + "/Empty"));
    EXPECT_TRUE(fs::exists(root.DriveC() + "/Full/Sub"));
}

// In a folder that every account may write to, a name may have been put there for this program
// to write through: a link to another file, a second name of another file, another account's
// file. Such an open is refused and the file it leads to stays as it was; in a folder of this
// account's own the same link is followed, as Windows follows its own.
TEST_F(FileTest, NamesPlantedInASharedFolderAreNotWrittenThrough) {
    const std::string shared = root.Dir() + "/shared";
    const std::string own = root.Dir() + "/own";
    fs::create_directories(shared);
    fs::create_directories(own);
    // 01777 is the mode of a folder such as /tmp: anyone may write in it, and the sticky bit is
    // set.
    chmod(shared.c_str(), 01777);
    // The target lies outside both folders, so only a planted name can lead an open to it.
    const std::string target = root.Dir() + "/precious";
    enum class Plant { kLink, kHardLink, kOtherOwner, kOwnFile };
    const struct {
        Plant plant;
        // A reference to shared or own, both of which outlive the table.
        const std::string& folder;
        bool opens;
    } cases[] = {
        {Plant::kLink, shared, false},       {Plant::kHardLink, shared, false},
        {Plant::kOtherOwner, shared, false}, {Plant::kOwnFile, shared, true},
        {Plant::kLink, own, true},
    };
    for (const auto& c : cases) {
        const std::string name = c.folder + "/x.txt";
        fs::remove(name);
        fs::remove(target);
        { std::ofstream(target) << "keep"; }
        // Mode 0644 is set so the check at the end of the loop can tell whether the open changed
        // it.
        chmod(target.c_str(), 0644);
        switch (c.plant) {
            case Plant::kLink:
                fs::create_symlink(target, name);
                break;
            case Plant::kHardLink:
                // A hard link is a second name for the same file, so writing through it would
                // change the target.
                fs::create_hard_link(target, name);
                break;
            case Plant::kOtherOwner:
            case Plant::kOwnFile:
                // For kOwnFile, the copy is this account's own file in the shared folder and opens
                // normally. For kOtherOwner, the copy is handed to another user id.
                fs::copy_file(target, name);
                if (c.plant == Plant::kOtherOwner) {
                    // Giving a file to another user id needs root, hence the message. lchown acts
                    // on the name itself.
                    ASSERT_EQ(lchown(name.c_str(), geteuid() + 1, getegid()), 0) << "needs root";
                }
                break;
        }
        const int kind = static_cast<int>(c.plant);
        platform::File file;
        EXPECT_EQ(file.Open(name, platform::kAccessWrite, Creation::kCreateAlways, 0, 0,
                            platform::FileSecurity::kOwnerOnly),
                  c.opens)
            << kind << " in " << c.folder;
        // On a refusal, both names still read "keep", which shows nothing was truncated through
        // the planted name.
        if (!c.opens) {
            EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied) << kind;
            EXPECT_EQ(ReadFile(target), "keep") << kind;
            EXPECT_EQ(ReadFile(name), "keep") << kind;
        }
        // This runs for every case, including the kLink case in own, where the link was followed:
        // an existing file is not switched to owner-only mode.
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << "an existing file keeps its mode: " << kind;
    }
}

// Only a file the open makes takes the owner-only access; a device, a pipe or a file that was
// there is written to and otherwise left as it was.
TEST_F(FileTest, OwnerOnlyAccessIsGivenOnlyToAFileTheOpenCreates) {
    const std::string made = root.Dir() + "/made.txt";
    const std::string fifo = root.Dir() + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    struct stat before {};
    // The whole mode of /dev/null is recorded so the later comparison can include its file-type
    // bits.
    ASSERT_EQ(stat("/dev/null", &before), 0);
    // Only made does not exist yet, so it is the only path that kCreateAlways actually creates.
    for (const std::string& path : {made, std::string("/dev/null"), fifo}) {
        platform::File file;
        ASSERT_TRUE(file.Open(path, platform::kAccessWrite, Creation::kCreateAlways,
                              platform::kShareRead, 0, platform::FileSecurity::kOwnerOnly))
            << path;
        EXPECT_TRUE(file.Write(std::string_view("line"))) << path;
    }
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    // The created file gets 0600, meaning access for the owner only.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_EQ(st.st_mode, before.st_mode);
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
