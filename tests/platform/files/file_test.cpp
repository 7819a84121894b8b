// Opening files with the creation dispositions and share modes, reading and writing them, and
// deleting files and folders, on either system.
#include <gtest/gtest.h>

#include "platform/base/last_error.h"
#include "platform/base/system_folders.h"
#include "platform/files/file.h"
#include "platform/files/file_ops.h"
#include "platform/files/private_file.h"
#include "tests/platform/files/files_scratch.h"

#ifdef _WIN32
#include "platform/base/windows_win32.h"

#include <aclapi.h>
#include <sddl.h>
#endif

using platform::Creation;

namespace {

// Short names for the access and share flags, so the tables below can combine them with |.
constexpr unsigned kR = platform::kAccessRead;
constexpr unsigned kW = platform::kAccessWrite;
constexpr unsigned kShR = platform::kShareRead;
constexpr unsigned kShW = platform::kShareWrite;
constexpr unsigned kShD = platform::kShareDelete;

using FileTest = files_test::FilesTest;

// The error column is compared for every row, successes included. For example, kCreateAlways on an
// existing file opens, empties it and reports kErrorAlreadyExists, while a plain success must
// leave the last error at 0.
TEST_F(FileTest, CreationDispositionsOnMissingAndExistingFiles) {
    const struct {
        Creation creation;
        bool existing;
        bool opens;
        std::uint32_t error;  // after the open
        const char* contentAfter;
    } cases[] = {
        {Creation::kCreateNew, false, true, 0, ""},
        {Creation::kCreateNew, true, false, platform::kErrorFileExists, "old"},
        {Creation::kCreateAlways, false, true, 0, ""},
        {Creation::kCreateAlways, true, true, platform::kErrorAlreadyExists, ""},
        {Creation::kOpenExisting, false, false, platform::kErrorFileNotFound, "<missing>"},
        {Creation::kOpenExisting, true, true, 0, "old"},
        {Creation::kOpenAlways, false, true, 0, ""},
        {Creation::kOpenAlways, true, true, platform::kErrorAlreadyExists, "old"},
        {Creation::kTruncateExisting, false, false, platform::kErrorFileNotFound, "<missing>"},
        {Creation::kTruncateExisting, true, true, 0, ""},
    };
    for (const auto& c : cases) {
        // Each row starts with no file. remove does not fail when the file is already absent.
        std::filesystem::remove(Path("case.txt"));
        if (c.existing) {
            Put("case.txt", "old");
        }
        platform::File file;
        // Every row asks for write access with the default share mode.
        EXPECT_EQ(file.Open(Path("case.txt"), kW, c.creation), c.opens)
            << static_cast<int>(c.creation) << " existing " << c.existing;
        EXPECT_EQ(platform::GetLastError(), c.error) << static_cast<int>(c.creation);
        // The handle is released before Get reads the file back.
        file.Close();
        // "<missing>" is Get's marker for no file. For example, kTruncateExisting on "old" leaves
        // "", while kOpenAlways keeps "old".
        EXPECT_EQ(Get("case.txt"), c.contentAfter) << static_cast<int>(c.creation);
    }
}

TEST_F(FileTest, ReadsWritesSeeksAndCuts) {
    platform::File file;
    ASSERT_TRUE(file.Open(Path("data.bin"), kR | kW, Creation::kCreateNew));
    // "hello, world" is 12 bytes, so both the size and the position become 12.
    ASSERT_TRUE(file.Write("hello, world"));
    EXPECT_EQ(file.Size(), 12);
    EXPECT_EQ(file.Position(), 12);
    ASSERT_TRUE(file.Seek(5));
    // The file is cut at the current position 5, which leaves "hello".
    ASSERT_TRUE(file.SetEndOfFile());
    EXPECT_EQ(file.Size(), 5);
    char buffer[16] = {};
    // Reads bytes 1 to 4 of "hello", which gives "ello".
    ASSERT_TRUE(file.ReadAt(1, buffer, 4));
    EXPECT_EQ(std::string(buffer, 4), "ello");
    // Four bytes from offset 2 would need offset 5, one past the end of the 5-byte file. The short
    // read fails as a whole with kErrorHandleEof.
    EXPECT_FALSE(file.ReadAt(2, buffer, 4));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorHandleEof);
    // From position 3 only "lo" remains, so Read fills 2 of the 16 bytes it is offered.
    ASSERT_TRUE(file.Seek(3));
    std::size_t got = 0;
    ASSERT_TRUE(file.Read(buffer, sizeof buffer, &got));
    EXPECT_EQ(std::string(buffer, got), "lo");
    // At the end of the file, Read succeeds with 0 bytes instead of failing, unlike ReadAt.
    ASSERT_TRUE(file.Read(buffer, sizeof buffer, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(file.Flush());
    EXPECT_TRUE(file.FlushData());
    file.Close();
    EXPECT_EQ(Get("data.bin"), "hello");
}

// What the journal does: space set aside ahead, then frames written at their offsets while the
// file position stays where it was.
TEST_F(FileTest, ReserveLengthensWithZerosAndWriteAtKeepsThePosition) {
    platform::File file;
    ASSERT_TRUE(file.Open(Path("journal"), kR | kW, Creation::kCreateNew));
    ASSERT_TRUE(file.Write("head"));
    // The file grows from 4 to 16 bytes. The added bytes are zeros, as the final content shows.
    ASSERT_TRUE(file.Reserve(16));
    EXPECT_EQ(file.Size(), 16);
    ASSERT_TRUE(file.Reserve(8));  // never shortens
    EXPECT_EQ(file.Size(), 16);
    // Writes bytes 6 to 8. The position is left at 4, where "head" ended.
    ASSERT_TRUE(file.WriteAt(6, "mid", 3));
    EXPECT_EQ(file.Position(), 4);
    // The "!" lands at offset 4, because WriteAt did not move the position.
    ASSERT_TRUE(file.Write("!"));
    file.Close();
    // The length 16 is passed so the embedded zero bytes stay in the string: "head" (4) + "!" (1)
    // + zero (1) + "mid" (3) + 7 zeros = 16.
    EXPECT_EQ(Get("journal"), std::string("head!\0mid\0\0\0\0\0\0\0", 16));
}

TEST_F(FileTest, FoldersAndReadOnlyFilesAreRefused) {
    std::filesystem::create_directories(Path("Folder"));
    Put("ro.txt", "keep");
    // The read-only attribute is set through the layer here, not through mode bits.
    ASSERT_TRUE(platform::SetFileAttributes(Path("ro.txt"), platform::kAttrReadOnly));
    platform::File file;
    EXPECT_FALSE(file.Open(Path("Folder"), kR, Creation::kOpenExisting));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
    EXPECT_FALSE(file.Open(Path("ro.txt"), kW, Creation::kOpenExisting));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
    EXPECT_FALSE(file.Open(Path("ro.txt"), kR, Creation::kCreateAlways));
    EXPECT_EQ(Get("ro.txt"), "keep");
    EXPECT_TRUE(file.Open(Path("ro.txt"), kR, Creation::kOpenExisting));
    EXPECT_FALSE(file.Open(Path("Missing") + "/x.txt", kR, Creation::kOpenAlways));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
}

TEST_F(FileTest, NewFileTakesTheAttributesItIsCreatedWith) {
    platform::File file;
    // The fifth argument gives the attributes the new file is created with.
    ASSERT_TRUE(file.Open(Path("made.tmp"), kW, Creation::kCreateNew, kShR,
                          platform::kAttrReadOnly | platform::kAttrTemporary));
    // The handle that created a read-only file may still write it.
    EXPECT_TRUE(file.Write("x"));
    file.Close();
    // The read-only attribute is still set after the creating handle has closed.
    EXPECT_NE(platform::GetFileAttributes(Path("made.tmp")) & platform::kAttrReadOnly, 0u);
    EXPECT_EQ(Get("made.tmp"), "x");
}

// One row of the share table. The second open is allowed only when each open's share flags cover
// the other's access. For example, the third row fails: the first open writes, and the second
// shares only reading.
struct ShareCase {
    unsigned firstAccess;
    unsigned firstShare;
    unsigned secondAccess;
    unsigned secondShare;
    bool secondOpens;
};

// Each row: a first open held while a second one is tried.
constexpr ShareCase kShareCases[] = {
    {kR, kShR | kShW, kR, kShR | kShW, true},
    {kR, platform::kShareNone, kR, kShR | kShW, false},
    {kW, kShR, kR, kShR, false},  // the second denies the first one's writing
    {kW, kShR, kR, kShR | kShW | kShD, true},
    {kW, kShR | kShW, kR, kShR | kShW, true},
    {kR, kShR, kW, kShR | kShW, false},  // the first denies writing
    {kR, kShR, kR, kShR, true},
    {kR | kW, kShR | kShW, kR | kW, kShR | kShW, true},
    {kR | kW, kShW, kR, kShR | kShW, false},
    {kR, kShR | kShW, kR, kShW, false},  // the second denies the first one's reading
    {kR, platform::kShareNone, 0, platform::kShareNone, true},  // asks for no access at all
};

TEST_F(FileTest, ShareModesDecideWhetherASecondOpenIsAllowed) {
    Put("shared.txt", "s");
    // first and second are destroyed at the end of each iteration, so every row starts with no
    // handle open. The exclusive open after the loop checks this.
    for (const auto& c : kShareCases) {
        platform::File first;
        ASSERT_TRUE(
            first.Open(Path("shared.txt"), c.firstAccess, Creation::kOpenExisting, c.firstShare));
        platform::File second;
        EXPECT_EQ(
            second.Open(Path("shared.txt"), c.secondAccess, Creation::kOpenExisting, c.secondShare),
            c.secondOpens)
            << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess << "/"
            << c.secondShare;
        if (!c.secondOpens) {
            // A refused row must report a sharing violation, not access denied.
            EXPECT_EQ(platform::GetLastError(), platform::kErrorSharingViolation);
        }
    }
    // Everything was closed: an exclusive open works again.
    platform::File alone;
    EXPECT_TRUE(
        alone.Open(Path("shared.txt"), kR | kW, Creation::kOpenExisting, platform::kShareNone));
}

TEST_F(FileTest, SharingViolationDoesNotTruncate) {
    Put("report.txt", "precious");
    platform::File holder;
    // The holder shares only reading, so a later open that asks for write access is refused.
    ASSERT_TRUE(holder.Open(Path("report.txt"), kR, Creation::kOpenExisting, kShR));
    platform::File writer;
    // kCreateAlways would truncate the file. The refusal has to come before any cutting, and the
    // check on "precious" after closing confirms it did.
    EXPECT_FALSE(writer.Open(Path("report.txt"), kW, Creation::kCreateAlways));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorSharingViolation);
    holder.Close();
    EXPECT_EQ(Get("report.txt"), "precious");
}

TEST_F(FileTest, DeleteFileFollowsWindowsRules) {
    std::filesystem::create_directories(Path("Dir"));
    Put("plain.txt", "p");
    Put("ro.txt", "r");
    Put("open.txt", "o");
    Put("shared.txt", "s");
    ASSERT_TRUE(platform::SetFileAttributes(Path("ro.txt"), platform::kAttrReadOnly));
    platform::File open;
    ASSERT_TRUE(open.Open(Path("open.txt"), kR, Creation::kOpenExisting));
    platform::File shared;
    // kShD is included in the share mode, so deleting the file while this handle is open succeeds.
    ASSERT_TRUE(shared.Open(Path("shared.txt"), kR, Creation::kOpenExisting, kShR | kShW | kShD));
    const struct {
        // A std::string, because Path builds the paths at run time.
        std::string path;
        bool deleted;
        std::uint32_t error;
    } cases[] = {
        {Path("plain.txt"), true, 0},
        {Path("plain.txt"), false, platform::kErrorFileNotFound},
        {Path("Nowhere") + "/plain.txt", false, platform::kErrorPathNotFound},
        {Path("ro.txt"), false, platform::kErrorAccessDenied},
        {Path("Dir"), false, platform::kErrorAccessDenied},
        {Path("open.txt"), false, platform::kErrorSharingViolation},
        {Path("shared.txt"), true, 0},
    };
    for (const auto& c : cases) {
        // The rows depend on their order. The second plain.txt row expects file not found only
        // because the first row deleted it.
        EXPECT_EQ(platform::DeleteFile(c.path), c.deleted) << c.path;
        if (!c.deleted) {
            EXPECT_EQ(platform::GetLastError(), c.error) << c.path;
        }
    }
    EXPECT_TRUE(Exists("open.txt"));
    // The check waits until shared is closed, because on Windows a file deleted while a handle is
    // open can stay visible until that handle closes.
    shared.Close();
    EXPECT_FALSE(Exists("shared.txt"));
}

TEST_F(FileTest, RemoveDirectoryOnlyWhenEmpty) {
    std::filesystem::create_directories(Path("Full") + "/Sub");
    std::filesystem::create_directories(Path("Empty"));
    Put("file.txt", "f");
    EXPECT_FALSE(platform::RemoveDirectory(Path("Full")));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorDirNotEmpty);
    EXPECT_FALSE(platform::RemoveDirectory(Path("file.txt")));
    // Naming a plain file gives kErrorDirectory, not access denied.
    EXPECT_EQ(platform::GetLastError(), platform::kErrorDirectory);
    EXPECT_FALSE(platform::RemoveDirectory(Path("Missing")));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
    EXPECT_TRUE(platform::RemoveDirectory(Path("Empty")));
    EXPECT_FALSE(Exists("Empty"));
    EXPECT_TRUE(Exists("Full"));
}

// A file made for this account alone reads back as private; a second name of it, or a file that
// is not there, does not.
TEST_F(FileTest, OwnerOnlyFileIsPrivateAndASecondNameIsNot) {
    platform::File file;
    // The fifth argument, 0, gives no attributes; kOwnerOnly restricts the new file to this
    // account.
    ASSERT_TRUE(file.Open(Path("secret"), kW, Creation::kCreateNew, kShR, 0,
                          platform::FileSecurity::kOwnerOnly));
    ASSERT_TRUE(file.Write("key"));
    file.Close();
    std::string bytes;
    std::string why;
    // ReadPrivateFile returns the verdict and fills bytes only when the file is private. why,
    // printed on failure, gives the reason for any other verdict.
    EXPECT_EQ(platform::ReadPrivateFile(Path("secret"), bytes, &why), platform::Ownership::kPrivate)
        << why;
    EXPECT_EQ(bytes, "key");
    ASSERT_TRUE(platform::CreateDirectory(Path("own"), platform::FileSecurity::kOwnerOnly));
    EXPECT_EQ(platform::CheckPrivateFolder(Path("own"), &why), platform::Ownership::kPrivate)
        << why;
    // A second name makes the same file foreign. bytes is expected to be emptied rather than keep
    // the earlier "key".
    std::filesystem::create_hard_link(Path("secret"), Path("second"));
    EXPECT_EQ(platform::ReadPrivateFile(Path("secret"), bytes, &why),
              platform::Ownership::kForeign);
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(platform::ReadPrivateFile(Path("missing"), bytes, &why),
              platform::Ownership::kMissing);
    // A file handed to CheckPrivateFolder is foreign, because it is not a folder.
    EXPECT_EQ(platform::CheckPrivateFolder(Path("secret"), &why), platform::Ownership::kForeign);
}

// The journals of the runs lie there: only this account (on Windows, the administrators) may
// change it, whoever made it, and what is made in it is as private.
TEST_F(FileTest, TheProgramStateFolderIsThisAccountsAlone) {
    const std::string folder = platform::GetProgramStateFolder();
    // An empty path means failure. The message prints the last error.
    ASSERT_FALSE(folder.empty()) << platform::GetLastError();
    std::string why;
    EXPECT_EQ(platform::CheckPrivateFolder(folder, &why), platform::Ownership::kPrivate) << why;
    const std::string probe = folder + "/" + scratch.Name("probe");
    {
        platform::File file;
        // The probe is made without kOwnerOnly. It still reads back as private because of the
        // folder it lies in.
        ASSERT_TRUE(file.Open(probe, kW, Creation::kCreateNew, kShR)) << platform::GetLastError();
        ASSERT_TRUE(file.Write("x"));
    }
    std::string bytes;
    EXPECT_EQ(platform::ReadPrivateFile(probe, bytes, &why), platform::Ownership::kPrivate) << why;
    // The probe is removed so the state folder is left as it was found.
    std::filesystem::remove(probe);
#ifdef _WIN32
    // Opened to everyone (as by an account that made the folder before the first run): the next
    // look makes it the administrators' again.
    PSECURITY_DESCRIPTOR open = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)",
                                                                     SDDL_REVISION_1, &open,
                                                                     nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL everyone = nullptr;
    // everyone points into the memory of open, so open may only be freed after
    // SetNamedSecurityInfoW has used it.
    GetSecurityDescriptorDacl(open, &present, &everyone, &defaulted);
    std::wstring wide(folder.begin(), folder.end());
    // The protected flag keeps entries inherited from the parent out, so the folder is left with
    // only the replaced list.
    ASSERT_EQ(SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION |
                                        PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, everyone, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    LocalFree(open);
    // CheckPrivateFolder only reports. The repair comes from the GetProgramStateFolder call
    // between this check and the next.
    EXPECT_EQ(platform::CheckPrivateFolder(folder, &why), platform::Ownership::kForeign);
    EXPECT_EQ(platform::GetProgramStateFolder(), folder);
    EXPECT_EQ(platform::CheckPrivateFolder(folder, &why), platform::Ownership::kPrivate) << why;
#endif
}

}  // namespace
