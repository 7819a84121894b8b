// Folder searches with wildcards, temporary file names, attributes and last-write times.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/files/file_ops.h"
#include "tests/support/temp_sysroot.h"

namespace fs = std::filesystem;

namespace {

// The fixture builds C:\Data inside a temporary sysroot. It holds a folder named sub.log, so that
// *.log patterns also match a folder, and six files. Each file's content is its own name, which
// gives each a known size: readme.txt holds 10 bytes.
class FindTest : public testing::Test {
protected:
    FindTest() {
        fs::create_directories(root.DriveC() + "/Data/sub.log");
        for (const char* name : {"a.log", "B.LOG", "ab.log", "readme", "readme.txt", "keep.txt"}) {
            std::ofstream(root.DriveC() + "/Data/" + name) << name;
        }
    }

    // Every name a search returns, in its order, joined with spaces.
    static std::string Search(const std::string& pattern) {
        platform::FindData data;
        auto handle = platform::FindHandle::First(pattern, data);
        // A failed First becomes the text "error" followed by the last error code, so the table
        // can list failures next to name lists.
        if (!handle) {
            return "error " + std::to_string(platform::GetLastError());
        }
        std::string names = data.name;
        // The search goes on until Next fails. The check below makes sure the end came as
        // no-more-files and not as some other error.
        while (handle->Next(data)) {
            names += " " + data.name;
        }
        EXPECT_EQ(platform::GetLastError(), platform::kErrorNoMoreFiles) << pattern;
        return names;
    }

    testing_support::TempSysroot root;
};

// Matching ignores case, the returned names keep their on-disk case, and names come back sorted
// without regard to case (a.log, ab.log, B.LOG, sub.log). "*.*" also matches names with no dot,
// "*." matches only those, and "?" stands for exactly one character. An empty last component, a
// missing folder, and a file used as a folder each fail.
TEST_F(FindTest, WildcardsMatchTheLastComponentWithoutRegardToCase) {
    const struct {
        const char* pattern;
        const char* names;
    } cases[] = {
        {"C:\\Data\\*.log", "a.log ab.log B.LOG sub.log"},
        {"c:\\data\\*.LOG", "a.log ab.log B.LOG sub.log"},
        {"C:\\Data\\?.log", "a.log B.LOG"},
        {"C:\\Data\\b.log", "B.LOG"},
        {"C:\\Data\\*", "a.log ab.log B.LOG keep.txt readme readme.txt sub.log"},
        {"C:\\Data\\*.*", "a.log ab.log B.LOG keep.txt readme readme.txt sub.log"},
        {"C:\\Data\\readme.*", "readme readme.txt"},
        {"C:\\Data\\*.", "readme"},
        {"C:\\Data\\*a*", "a.log ab.log readme readme.txt"},
        {"C:\\Data\\*.txt", "keep.txt readme.txt"},
        {"C:\\Data\\*.exe", "error 2"},
        {"C:\\Data\\", "error 2"},
        {"C:\\Missing\\*", "error 3"},
        {"C:\\Data\\keep.txt\\*", "error 3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Search(c.pattern), c.names) << c.pattern;
    }
}

// A folder entry carries the directory bit. A plain file carries kAttrNormal alone and its size:
// 10 for readme.txt. After the only match, Next fails with no-more-files.
TEST_F(FindTest, EntriesCarryAttributesAndSizes) {
    platform::FindData data;
    auto handle = platform::FindHandle::First("C:\\Data\\sub.*", data);
    ASSERT_TRUE(handle);
    EXPECT_EQ(data.name, "sub.log");
    EXPECT_NE(data.attributes & platform::kAttrDirectory, 0u);
    handle = platform::FindHandle::First("C:\\Data\\readme.txt", data);
    ASSERT_TRUE(handle);
    EXPECT_EQ(data.attributes, platform::kAttrNormal);
    EXPECT_EQ(data.size, 10u);
    EXPECT_FALSE(handle->Next(data));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorNoMoreFiles);
}

// Only the first three characters of the prefix are used, so "MK_extra" yields "MK_". The folder
// gives the same name shape with or without a trailing backslash. Passing 0 as the number makes
// the call pick a number, give a distinct name each time, and create the file empty.
TEST_F(FindTest, TemporaryFileNames) {
    const std::string first = platform::GetTempFileName("C:\\Windows\\Temp", "MK_extra", 0);
    const std::string second = platform::GetTempFileName("C:\\Windows\\Temp\\", "MK_", 0);
    const std::regex shape(R"(C:\\Windows\\Temp\\MK_[0-9A-F]{1,4}\.tmp)");
    EXPECT_TRUE(std::regex_match(first, shape)) << first;
    EXPECT_TRUE(std::regex_match(second, shape)) << second;
    EXPECT_NE(first, second);
    EXPECT_TRUE(fs::is_regular_file(platform::ToHostPath(first)));
    EXPECT_EQ(fs::file_size(platform::ToHostPath(first)), 0u);

    // A given number only builds the name, from its low 16 bits.
    EXPECT_EQ(platform::GetTempFileName("C:\\Windows\\Temp", "ab", 0x51A2B),
              "C:\\Windows\\Temp\\ab1A2B.tmp");
    EXPECT_FALSE(fs::exists(root.DriveC() + "/Windows/Temp/ab1A2B.tmp"));

    // A host folder keeps its own separator: the file lies in that folder.
    const std::string host = platform::GetTempFileName(root.Dir(), "MK", 0);
    EXPECT_TRUE(std::regex_match(host, std::regex(root.Dir() + R"(/MK[0-9A-F]{1,4}\.tmp)")))
        << host;
    EXPECT_TRUE(fs::is_regular_file(host));

    // A missing folder returns an empty name with kErrorDirectory. A 300-character folder name
    // returns an empty name with kErrorFilenameTooLong.
    EXPECT_EQ(platform::GetTempFileName("C:\\NoSuchFolder", "MK_", 0), "");
    EXPECT_EQ(platform::GetLastError(), platform::kErrorDirectory);
    EXPECT_EQ(platform::GetTempFileName("C:\\" + std::string(300, 'x'), "MK_", 1), "");
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFilenameTooLong);
}

// Each attribute set reads back exactly. The read-only bit is kept as the host file's write bits:
// it is on exactly when all of mode 0222 is clear. The last case sets the file back to normal.
TEST_F(FindTest, AttributesRoundTrip) {
    const std::uint32_t cases[] = {
        platform::kAttrNormal,
        platform::kAttrReadOnly,
        platform::kAttrHidden,
        platform::kAttrSystem | platform::kAttrHidden,
        platform::kAttrReadOnly | platform::kAttrHidden | platform::kAttrSystem,
        platform::kAttrArchive,
        platform::kAttrTemporary,
        platform::kAttrNormal,
    };
    const std::string file = "C:\\Data\\keep.txt";
    for (const std::uint32_t attributes : cases) {
        ASSERT_TRUE(platform::SetFileAttributes(file, attributes)) << attributes;
        EXPECT_EQ(platform::GetFileAttributes(file), attributes) << attributes;
        struct stat st {};
        stat(platform::ToHostPath(file).c_str(), &st);
        EXPECT_EQ((st.st_mode & 0222) == 0, (attributes & platform::kAttrReadOnly) != 0);
    }
    // A folder reads back kAttrDirectory alone. A missing file in an existing folder and a file in
    // a missing folder give different errors.
    EXPECT_EQ(platform::GetFileAttributes("C:\\Data\\sub.log"), platform::kAttrDirectory);
    EXPECT_EQ(platform::GetFileAttributes("C:\\Data\\missing"), platform::kInvalidAttributes);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
    EXPECT_FALSE(platform::SetFileAttributes("C:\\Missing\\x", platform::kAttrHidden));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
}

// Times are 100 ns ticks counted from 1601. Adding 1234567 ticks is 0.1234567 s, which the host
// stores as tv_nsec 123456700 next to tv_sec 946684800. Reading the time back gives the exact tick
// count again.
TEST_F(FindTest, LastWriteTimeInWindowsUnits) {
    const std::string file = "C:\\Data\\keep.txt";
    constexpr std::int64_t k2000 = 125911584000000000;  // 2000-01-01 00:00:00 UTC
    ASSERT_TRUE(platform::SetLastWriteTime(file, k2000 + 1234567));
    struct stat st {};
    ASSERT_EQ(stat(platform::ToHostPath(file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 946684800);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
    std::int64_t read = 0;
    ASSERT_TRUE(platform::GetLastWriteTime(file, read));
    EXPECT_EQ(read, k2000 + 1234567);
    // Before 1970 as well.
    ASSERT_TRUE(platform::SetLastWriteTime(file, 100000000000000000));
    ASSERT_TRUE(platform::GetLastWriteTime(file, read));
    EXPECT_EQ(read, 100000000000000000);
    EXPECT_FALSE(platform::GetLastWriteTime("C:\\Data\\missing", read));
}

}  // namespace
