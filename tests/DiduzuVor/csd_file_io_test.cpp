// The shared library's file object, path functions and directory search.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "DiduzuVor/csd_file_io.h"
#include "DiduzuVor/csd_file_utils.h"
#include "tests/DiduzuVor/log_capture.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::ReadFile;

// Keeps every report, so the texts can be checked.
class ReportingFileIo : public CsdBaseFileIo {
public:
    // Records each report in order, its text in reports and its code at the same index in codes.
    void ReportError(const std::string& message, std::uint32_t code) override {
        reports.push_back(message);
        codes.push_back(code);
    }
    std::vector<std::string> reports;
    std::vector<std::uint32_t> codes;
};

class CsdFileIoTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return root_.Dir() + "/" + name; }
    void Put(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    testing_support::Scratch root_;
};

// Each case expects exactly one report, so Open stops at the first failing check: mode, then
// creation flags, then the open itself.
TEST_F(CsdFileIoTest, OpenRefusesBadArgumentsWithItsTexts) {
    Put("exists.txt", "x");
    const struct {
        const char* file;
        unsigned mode;
        unsigned creation;
        const char* report;
        std::uint32_t code;  // 0: not checked
    } cases[] = {
        {"exists.txt", 0, kCsdOpenExisting, "No mode specified!", 0},
        {"exists.txt", kCsdFileWriteThrough, kCsdOpenExisting, "No mode specified!", 0},
        {"exists.txt", kCsdFileRead, 5, "No creation flags specified!", 0},
        {"exists.txt", kCsdFileRead, 0, "No creation flags specified!", 0},
        {"missing.txt", kCsdFileRead, kCsdOpenExisting, "Failed to open file!", 2},
        {"exists.txt", kCsdFileWrite, kCsdCreateNew, "Failed to open file!", 80},
        {"no/such/folder.txt", kCsdFileWrite, kCsdCreateAlways, "Failed to open file!", 3},
    };
    for (const auto& c : cases) {
        ReportingFileIo file;
        EXPECT_FALSE(file.Open(Path(c.file), c.mode, c.creation, 3)) << c.report;
        ASSERT_EQ(file.reports, std::vector<std::string>{c.report});
        if (c.code != 0) {
            EXPECT_EQ(file.codes[0], c.code) << c.file;
            // LastError returns the code last reported.
            EXPECT_EQ(file.LastError(), static_cast<int>(c.code));
        }
        EXPECT_FALSE(file.IsOpen());
    }
}

TEST_F(CsdFileIoTest, SecondOpenFailsAndLeavesTheFirstFileOpen) {
    ReportingFileIo file;
    ASSERT_TRUE(file.Open(Path("first.txt"), 6, kCsdCreateAlways, 3));
    // The second Open fails before touching its path, so the first file stays open and no second
    // file is created.
    EXPECT_FALSE(file.Open(Path("second.txt"), 6, kCsdCreateAlways, 3));
    EXPECT_EQ(file.reports, std::vector<std::string>{"File allready open on handle!"});
    EXPECT_TRUE(file.Write("still the first"));
    EXPECT_TRUE(file.Close());
    // Closing an already closed file returns false.
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(ReadFile(Path("first.txt")), "still the first");
    EXPECT_FALSE(std::filesystem::exists(Path("second.txt")));
}

TEST_F(CsdFileIoTest, AppendAfterOpenAlwaysContinuesTheFile) {
    Put("log.txt", "old bytes\r\n");
    CsdFileIo file;
    ASSERT_TRUE(file.Open(Path("log.txt"), 6, kCsdOpenAlways, 3));
    EXPECT_EQ(file.LastError(), 183);  // the file was there already
    EXPECT_TRUE(file.Append("new"));
    EXPECT_TRUE(file.Append(" more"));
    std::uint32_t size = 0;
    EXPECT_TRUE(file.GetSize(size));
    // 11 old bytes plus 3 and 5 appended make 19.
    EXPECT_EQ(size, 19u);
    file.Close();
    EXPECT_EQ(ReadFile(Path("log.txt")), "old bytes\r\nnew more");
}

TEST_F(CsdFileIoTest, WriteThroughWritesAndReadAllReadsPastChunkEnds) {
    // 8209 bytes spans two full 4096-byte chunks and a partial one.
    const std::string content(4096 * 2 + 17, 'z');
    {
        CsdFileIo file;
        ASSERT_TRUE(
            file.Open(Path("big.bin"), kCsdFileWrite | kCsdFileWriteThrough, kCsdCreateAlways, 0));
        ASSERT_TRUE(file.Write(content));
        EXPECT_TRUE(file.Flush());
    }
    // Sizes of nothing, exactly one chunk and over two chunks check ReadAll's chunk ends.
    for (const std::size_t size : {std::size_t{0}, std::size_t{4096}, content.size()}) {
        Put("read.bin", content.substr(0, size));
        CsdFileIo file;
        ASSERT_TRUE(file.Open(Path("read.bin"), kCsdFileRead, kCsdOpenExisting, 3));
        std::string text = "kept:";
        // ReadAll appends to what the string already holds rather than replacing it.
        ASSERT_TRUE(file.ReadAll(text));
        EXPECT_EQ(text, "kept:" + content.substr(0, size));
    }
    EXPECT_EQ(ReadFile(Path("big.bin")), content);
}

TEST_F(CsdFileIoTest, OperationsOnAClosedFileFailWithTheirTexts) {
    ReportingFileIo file;
    std::uint32_t size = 0;
    EXPECT_FALSE(file.Write("x"));
    EXPECT_FALSE(file.Append("x"));
    EXPECT_FALSE(file.GetSize(size));
    // Append reports a seek failure, since seeking to the end is its first step.
    EXPECT_EQ(file.reports, (std::vector<std::string>{"Failed to write file!", "Failed to seek!",
                                                      "Failed to get file size!"}));
    // 6 is the Windows invalid-handle code.
    EXPECT_EQ(file.LastError(), 6);
}

TEST(CsdPaths, DirectoryOfCutsAfterTheLastSeparatorOfEitherKind) {
    const struct {
        const char* path;
        const char* folder;
    } cases[] = {
        {"C:\\logs/today\\x.log", "C:\\logs/today\\"},
        {"C:\\logs\\today/x.log", "C:\\logs\\today/"},
        {"/var/log\\x", "/var/log\\"},
        {"name.log", ""},
        {"", ""},
        {"folder\\", "folder\\"},
    };
    for (const auto& c : cases) {
        // The cut falls after the last '\\' or '/', keeping that separator; a path with no
        // separator gives an empty folder.
        EXPECT_EQ(DirectoryOf(c.path), c.folder) << c.path;
    }
}

TEST(CsdPaths, EnsureTrailingSeparatorAddsABackslashOnlyWhenNeeded) {
    // An empty path stays empty, and a path already ending in either separator is left as it is.
    EXPECT_EQ(EnsureTrailingSeparator(""), "");
    EXPECT_EQ(EnsureTrailingSeparator("C:\\logs"), "C:\\logs\\");
    EXPECT_EQ(EnsureTrailingSeparator("C:\\logs\\"), "C:\\logs\\");
    EXPECT_EQ(EnsureTrailingSeparator("/var/log/"), "/var/log/");
}

TEST_F(CsdFileIoTest, CreateDirectoryTreeCreatesEveryMissingLevel) {
    // Mixed separators in one path are both treated as folder breaks.
    const std::string tree = Path("a") + "\\b/c\\d\\";
    EXPECT_TRUE(CreateDirectoryTree(tree));
    EXPECT_TRUE(std::filesystem::is_directory(Path("a/b/c/d")));
    EXPECT_TRUE(CreateDirectoryTree(tree));  // exists already
    EXPECT_TRUE(CreateDirectoryTree(""));
    Put("file", "x");
    // A level that is a regular file makes the tree fail.
    EXPECT_FALSE(CreateDirectoryTree(Path("file/below")));
}

TEST_F(CsdFileIoTest, FileFunctionsReportSizeTimeAndFailedDeletions) {
    Put("five.txt", "12345");
    std::filesystem::last_write_time(
        Path("five.txt"), std::chrono::file_clock::from_sys(
                              std::chrono::sys_seconds(std::chrono::seconds(1'700'000'123))));
    std::uint64_t size = 0;
    std::int64_t written = 0;
    EXPECT_TRUE(FileSizeOf(Path("five.txt"), size));
    EXPECT_EQ(size, 5u);
    EXPECT_TRUE(LastWriteTimeOf(Path("five.txt"), written));
    // The write time is given as whole seconds since the Unix epoch.
    EXPECT_EQ(written, 1'700'000'123);
    EXPECT_FALSE(FileSizeOf(Path("missing"), size));
    EXPECT_FALSE(LastWriteTimeOf(Path("missing"), written));

    testing_support::LogCapture log;
    EXPECT_TRUE(TryDeleteFile(Path("five.txt")));
    // A failed deletion returns false and logs exactly one warning line; the successful one logs
    // nothing.
    EXPECT_FALSE(TryDeleteFile(Path("five.txt")));
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{"Warning: Failed to delete file: " + Path("five.txt")});
}

TEST_F(CsdFileIoTest, FileSizeOfGivesTheLow32Bits) {
    const std::string path = Path("sparse.bin");
    { std::ofstream(path, std::ios::binary) << ""; }
    // Resizing without writing gives a file just over 4 GiB.
    std::filesystem::resize_file(path, (std::uint64_t{1} << 32) + 7);
    std::uint64_t size = 0;
    ASSERT_TRUE(FileSizeOf(path, size));
    // Only the low 32 bits are kept: 2^32 + 7 gives 7.
    EXPECT_EQ(size, 7u);
}

TEST_F(CsdFileIoTest, FileFindListsMatchingEntriesAndMarksFolders) {
    Put("APP_1.LOG", "1");
    Put("app_2.log", "2");
    Put("other.log", "3");
    std::filesystem::create_directory(Path("APP_dir"));
    CsdFileFind find(Path("APP_*"));
    // The order of entries is not fixed, so they are collected into a set.
    std::set<std::pair<std::string, bool>> found;
    std::string name;
    bool isDirectory = false;
    while (find.Next(name, isDirectory)) {
        found.emplace(name, isDirectory);
    }
    EXPECT_EQ(find.Folder(), root_.Dir() + "/");
    EXPECT_EQ(found, (std::set<std::pair<std::string, bool>>{
                         {"APP_1.LOG", false}, {"app_2.log", false}, {"APP_dir", true}}));
    // After the last entry, Next keeps returning false.
    EXPECT_FALSE(find.Next(name, isDirectory));

    CsdFileFind none(Path("nothing_*"));
    // A pattern with no match returns false on the first call.
    EXPECT_FALSE(none.Next(name, isDirectory));
}

}  // namespace
