// Making actions from type names, loading lists, and the functions the actions share.
#include <gtest/gtest.h>
#include <filesystem>

#include "actions/action_factory.h"
#include "actions/csd_copy_file.h"
#include "actions/shared_functions.h"
#include "platform/files/file_helpers.h"
#include "platform/files/file_ops.h"
#include "tests/actions/action_fixture.h"

namespace {

using testing_support::ActionTest;

// CreateAction matches type names without regard to case, as the CopyFile/COPYFILE pair shows. Any
// name outside the seven listed gives null, including an underscore near-miss and the empty name.
TEST(ActionFactory, TypeNamesIgnoreCaseAndUnknownNamesMakeNothing) {
    // The cast checks that the name makes the copy action's own class, not merely some action.
    EXPECT_NE(dynamic_cast<CsdCopyFile*>(CreateAction("CopyFile").get()), nullptr);
    EXPECT_NE(dynamic_cast<CsdCopyFile*>(CreateAction("COPYFILE").get()), nullptr);
    for (const char* name : {"copyfile", "deletefile", "deletefolder", "writeregentry",
                             "deleteregentry", "createaddremoveentry", "deleteaddremoveentry"}) {
        EXPECT_NE(CreateAction(name), nullptr) << name;
    }
    for (const char* name : {"GetConfig", "ManipRegistry", "FlagReloadConfig", "copy_file", ""}) {
        EXPECT_EQ(CreateAction(name), nullptr) << name;
    }
}

// Each case puts an element that names no known action between two known ones. The load returns
// false, logs the name it found, and reports failure code 1. An element with no type attribute
// logs the empty name.
TEST_F(ActionTest, UnknownTypeStopsTheLoadAndKeepsWhatWasLoaded) {
    const struct {
        const char* element;
        const char* logged;
    } cases[] = {
        {"<Action type=\"GetConfig\"></Action>", "Unknown action type \"GetConfig\""},
        {"<Action type=\"copy_file\"></Action>", "Unknown action type \"copy_file\""},
        {"<Action name=\"x\"></Action>", "Unknown action type \"\""},
    };
    for (const auto& c : cases) {
        // Clears the code the previous case reported, so the FailureCode check below sees only
        // this load.
        engine->ReportFailure(0);
        EXPECT_FALSE(Load("<Action type=\"DeleteFolder\"><LocalPath>C:\\x</LocalPath></Action>" +
                          std::string(c.element) +
                          "<Action type=\"deletefolder\"><LocalPath>C:\\y</LocalPath></Action>"));
        EXPECT_TRUE(Logged(c.logged)) << c.element;
        EXPECT_EQ(engine->Completion().FailureCode(), 1);
        // Loading stops at the unknown element, so the lowercase deletefolder after it is never
        // read.
        EXPECT_EQ(set.actions.size(), 1u);  // the one before the unknown type
    }
}

TEST_F(ActionTest, LoadingClearsTheSetAndReadsEveryAction) {
    ASSERT_TRUE(Load("<Action type=\"deletefolder\"><LocalPath>C:\\a</LocalPath></Action>"));
    // The second load starts from an empty set, so it holds two actions, not three.
    ASSERT_TRUE(
        Load("<Action type=\"deletefolder\"><LocalPath>C:\\a</LocalPath></Action>"
             "<Action type=\"DeleteFile\"><LocalPath>C:\\b\\*.txt</LocalPath></Action>"));
    ASSERT_EQ(set.actions.size(), 2u);
    EXPECT_EQ(set.actions[0]->ProgressText(), "Removing folder \"C:\\a\" (if empty)...");
    // The file action splits its LocalPath at the last backslash into pattern and folder for its
    // text.
    EXPECT_EQ(set.actions[1]->ProgressText(), "Deleting \"*.txt\" from \"C:\\b\"...");
    // An empty list still loads successfully and leaves the set empty.
    EXPECT_TRUE(Load(""));
    EXPECT_TRUE(set.Empty());
}

// Fields fill 16-bit slots from the top, separated by '.' or ','. A fifth field is dropped and an
// empty field counts as zero. Text without digits gives zero and still succeeds; only the empty
// string fails. 70000 becomes 4464 (70000 - 65536) and 65536 becomes 0, but a number too long for
// 64 bits becomes 65535.
TEST(SharedFunctions, ParseVersionReadsUpToFourSixteenBitFields) {
    const struct {
        const char* text;
        bool ok;
        std::uint64_t version;
    } cases[] = {
        {"", false, 0},
        {"10", true, 10ull << 48},
        {"2.1", true, (2ull << 48) | (1ull << 32)},
        {"1,2,3,4", true, (1ull << 48) | (2ull << 32) | (3ull << 16) | 4},
        {"1.2.3.4.5", true, (1ull << 48) | (2ull << 32) | (3ull << 16) | 4},
        {"70000.1", true, (4464ull << 48) | (1ull << 32)},
        {"1..3", true, (1ull << 48) | (3ull << 16)},
        {"x", true, 0},
        {"1.", true, 1ull << 48},
        {"65536.65537", true, 1ull << 32},
        {"99999999999999999999999.1", true, (65535ull << 48) | (1ull << 32)},
    };
    for (const auto& c : cases) {
        // Seeded with a value no case expects, so a true result that never writes the output fails
        // the check.
        std::uint64_t version = 123;
        EXPECT_EQ(ParseVersion(c.text, version), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(version, c.version) << c.text;
        }
    }
}

// Without a backslash the whole path is the file. A trailing backslash leaves the file empty.
TEST(SharedFunctions, SplitPathAtTheLastBackslash) {
    const struct {
        const char* path;
        const char* folder;
        const char* file;
    } cases[] = {
        {"C:\\a\\b.txt", "C:\\a", "b.txt"},
        {"b.txt", "", "b.txt"},
        {"C:\\a\\", "C:\\a", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const platform::PathParts parts = platform::SplitPath(c.path);
        EXPECT_EQ(parts.folder, c.folder) << c.path;
        EXPECT_EQ(parts.file, c.file) << c.path;
    }
}

// CreateFolderPath makes every missing parent and accepts a folder that already exists, but fails
// where a file occupies a parent.
TEST_F(ActionTest, CreateFolderPathAndForceDelete) {
    EXPECT_TRUE(platform::CreateFolderPath("C:\\One\\Two\\Three"));
    EXPECT_TRUE(std::filesystem::is_directory(root.DriveC() + "/One/Two/Three"));
    EXPECT_TRUE(platform::CreateFolderPath("C:\\One\\Two"));  // existing is fine
    // A file stands where a parent folder should be.
    Write("C:\\One\\file", "x");
    EXPECT_FALSE(platform::CreateFolderPath("C:\\One\\file\\sub"));

    Write("C:\\One\\locked.txt", "x");
    // ForceDelete must remove a file even with read-only, hidden and system set. A missing file
    // makes it return false.
    ASSERT_TRUE(platform::SetFileAttributes("C:\\One\\locked.txt", platform::kAttrReadOnly |
                                                                       platform::kAttrHidden |
                                                                       platform::kAttrSystem));
    EXPECT_TRUE(platform::ForceDelete("C:\\One\\locked.txt"));
    EXPECT_FALSE(Exists("C:\\One\\locked.txt"));
    EXPECT_FALSE(platform::ForceDelete("C:\\One\\missing.txt"));
}

}  // namespace
