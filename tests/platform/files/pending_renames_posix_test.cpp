// Moves and deletions delayed until the next start: recorded exactly, then carried out in order.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>

#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/files/file_ops.h"
#include "platform/files/pending_renames.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_sysroot.h"

namespace fs = std::filesystem;
using testing_support::ReadFile;

namespace {

class PendingRenamesTest : public testing::Test {
protected:
    // Creates C:\App in the temporary root, because every test here writes files or records
    // operations under it.
    PendingRenamesTest() { fs::create_directories(root.DriveC() + "/App"); }
    void Write(const std::string& relative, const std::string& content) {
        std::ofstream(root.DriveC() + "/" + relative, std::ios::binary) << content;
    }
    std::string Read(const std::string& relative) {
        return ReadFile(root.DriveC() + "/" + relative);
    }
    bool Exists(const std::string& relative) { return fs::exists(root.DriveC() + "/" + relative); }
    // The value as Windows stores it, with its zeros made visible as '|'.
    static std::string RecordedValue(std::uint32_t* type = nullptr) {
        // The value is read from the session manager key under local machine. "(none)" covers both
        // a missing key and a missing value.
        platform::RegKey key;
        std::vector<std::uint8_t> data;
        if (platform::RegKey::Open(platform::RootKey::kLocalMachine, platform::kSessionManagerKey,
                                   key) != 0 ||
            key.QueryValue(platform::kPendingRenamesValue, type, &data) != 0) {
            return "(none)";
        }
        std::string text(data.begin(), data.end());
        for (char& c : text) {
            c = c == '\0' ? '|' : c;
        }
        return text;
    }

    testing_support::TempSysroot root;
};

TEST_F(PendingRenamesTest, DelayedOperationsAreRecordedAsWindowsRecordsThem) {
    Write("App/new.exe", "new");
    ASSERT_TRUE(platform::MoveFileEx("C:\\App\\new.exe", "C:\\App\\app.exe",
                                     platform::kMoveDelayUntilReboot));
    ASSERT_TRUE(
        platform::MoveFileEx("c:/App/app.exe.backup", "C:\\App\\app.exe",
                             platform::kMoveDelayUntilReboot | platform::kMoveReplaceExisting));
    ASSERT_TRUE(platform::MoveFileEx("C:\\App\\old.dll", {}, platform::kMoveDelayUntilReboot));
    // A host path outside the root is recorded under drive Z:, and replace-existing on a deletion
    // adds no mark.
    ASSERT_TRUE(
        platform::MoveFileEx(root.Dir() + "/host.txt", {},
                             platform::kMoveDelayUntilReboot | platform::kMoveReplaceExisting));
    // The host path is converted to backslashes so it matches the form in which it is recorded.
    std::string hostAsWindows = root.Dir() + "/host.txt";
    for (char& c : hostAsWindows) {
        c = c == '/' ? '\\' : c;
    }
    std::uint32_t type = 0;
    EXPECT_EQ(RecordedValue(&type),
              "\\??\\C:\\App\\new.exe|\\??\\C:\\App\\app.exe|"
              "\\??\\C:\\App\\app.exe.backup|!\\??\\C:\\App\\app.exe|"
              "\\??\\C:\\App\\old.dll||"
              "\\??\\Z:" +
                  hostAsWindows + "|||");
    EXPECT_EQ(type, platform::kRegMultiSz);
    // Nothing moved yet.
    EXPECT_EQ(Read("App/new.exe"), "new");
    EXPECT_FALSE(Exists("App/app.exe"));
    // Copy-allowed cannot be combined with a delayed move; the call fails with invalid-parameter
    // and records nothing.
    EXPECT_FALSE(
        platform::MoveFileEx("C:\\App\\new.exe", "C:\\App\\x.exe",
                             platform::kMoveDelayUntilReboot | platform::kMoveCopyAllowed));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
}

TEST_F(PendingRenamesTest, EncodingRoundTrips) {
    const std::vector<platform::PendingRename> renames = {
        {"C:\\a", "C:\\b", false},
        {"C:\\c", "", false},
        {"C:\\d", "C:\\e", true},
    };
    // Encoding the list and decoding it again must give back the same sources, destinations and
    // replace flags.
    const auto encoded = platform::EncodePendingRenames(renames);
    EXPECT_EQ(platform::DecodePendingRenames(encoded), renames);
    // A list cut inside a pair keeps the whole pairs before it.
    const std::vector<std::uint8_t> cut(encoded.begin(), encoded.begin() + 20);
    EXPECT_EQ(platform::DecodePendingRenames(cut),
              std::vector<platform::PendingRename>{renames[0]});
    // An empty value decodes to an empty list, not to an error.
    EXPECT_TRUE(platform::DecodePendingRenames({}).empty());
}

TEST_F(PendingRenamesTest, StartUpCarriesThemOutInOrderAndClearsTheValue) {
    Write("App/app.exe", "current");
    Write("App/app.exe.backup", "previous");
    Write("App/locked.dll", "in use");
    // The file is made read-only for its owner, yet its delayed deletion below still succeeds.
    fs::permissions(root.DriveC() + "/App/locked.dll", fs::perms::owner_read);
    Write("App/first.txt", "first");
    Write("App/taken.txt", "taken");
    fs::create_directories(root.DriveC() + "/App/EmptyDir");
    const struct {
        const char* source;
        const char* dest;
        unsigned flags;
    } recorded[] = {
        {"C:\\App\\locked.dll", "", 0},
        {"C:\\App\\app.exe.backup", "C:\\App\\app.exe", platform::kMoveReplaceExisting},
        {"C:\\App\\first.txt", "C:\\App\\second.txt", 0},
        {"C:\\App\\second.txt", "C:\\App\\third.txt", 0},  // needs the one before it
        {"C:\\App\\third.txt", "C:\\App\\taken.txt", 0},   // may not replace
        {"C:\\App\\EmptyDir", "", 0},
        {"C:\\App\\never.txt", "", 0},
    };
    for (const auto& r : recorded) {
        ASSERT_TRUE(
            platform::MoveFileEx(r.source, r.dest, r.flags | platform::kMoveDelayUntilReboot));
    }
    // The error starts at 99, so the check below proves CarryOutPendingRenames sets it to zero.
    std::uint32_t registryError = 99;
    const auto results = platform::CarryOutPendingRenames(registryError);
    EXPECT_EQ(registryError, 0u);
    // There is one result per recorded operation, in recorded order, failures included; a failure
    // does not stop the operations after it.
    ASSERT_EQ(results.size(), std::size(recorded));
    const std::uint32_t expected[] = {
        0, 0, 0, 0, platform::kErrorAlreadyExists, 0, platform::kErrorFileNotFound};
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].rename.source, recorded[i].source);
        EXPECT_EQ(results[i].error, expected[i]) << recorded[i].source;
    }
    EXPECT_FALSE(Exists("App/locked.dll"));
    EXPECT_EQ(Read("App/app.exe"), "previous");
    EXPECT_FALSE(Exists("App/app.exe.backup"));
    // The chain first to second to third ran in order, but third could not replace taken.txt, so
    // third.txt holds "first" and taken.txt is unchanged.
    EXPECT_EQ(Read("App/third.txt"), "first");
    EXPECT_EQ(Read("App/taken.txt"), "taken");
    EXPECT_FALSE(Exists("App/EmptyDir"));
    // The recorded value is deleted once the operations have run, whether each of them succeeded
    // or failed.
    EXPECT_EQ(RecordedValue(), "(none)");
    // A second start has nothing to do.
    EXPECT_TRUE(platform::CarryOutPendingRenames(registryError).empty());
    EXPECT_EQ(registryError, 0u);
}

}  // namespace
