// Expanding SZDD files, copying uncompressed ones, and refusing damaged ones without a trace.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/base/last_error.h"
#include "platform/files/file.h"
#include "platform/files/lz_expand.h"
#include "tests/support/szdd_builder.h"
#include "tests/support/temp_sysroot.h"

namespace fs = std::filesystem;
using testing_support::BuildSzdd;
using testing_support::ReadFile;

namespace {

class LzExpandTest : public testing::Test {
protected:
    // Writes the bytes in binary mode and replaces any earlier file of that name, so each loop
    // case starts from its own source and destination.
    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(root.DriveC() + "/" + name, std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) { return ReadFile(root.DriveC() + "/" + name); }
    bool Exists(const std::string& name) { return fs::exists(root.DriveC() + "/" + name); }

    testing_support::TempSysroot root;
};

// The inputs run from an empty file and a few single bytes to a 4099-byte run of blanks and 70000
// random bytes, so both tiny and multi-kilobyte expansions are checked.
TEST_F(LzExpandTest, ExpandsToTheOriginalBytes) {
    std::string binary(70000, '\0');
    // A fixed seed makes the random input the same on every run, so a failing size can be
    // reproduced.
    std::mt19937 random(3);
    for (char& c : binary) {
        c = static_cast<char>(random());
    }
    const std::string cases[] = {"", "a", "eight b.", "nine byte", std::string(4099, ' '), binary};
    for (const auto& original : cases) {
        Write("app.ex_", BuildSzdd(original, 'e'));
        // The destination is filled beforehand with text longer than several originals, so the
        // byte comparison below fails if LzCopy overwrites without truncating and leaves a stale
        // tail.
        Write("app.exe", "previous content that is longer than some originals");
        // On success LzCopy returns the number of bytes it wrote, which is the size of the
        // expanded original.
        EXPECT_EQ(platform::LzCopy("C:\\app.ex_", "C:\\app.exe"),
                  static_cast<long>(original.size()));
        // EXPECT_TRUE on == keeps a 70000-byte mismatch out of the report; the streamed size tells
        // which case failed.
        EXPECT_TRUE(Read("app.exe") == original) << original.size();
    }
}

// Each input is either too short for the signature or starts like it without matching all of it,
// so LzCopy copies it unchanged and returns its size.
TEST_F(LzExpandTest, UncompressedFilesAreCopiedAsTheyAre) {
    for (const std::string& plain : {std::string(), std::string("SZD"), std::string("plain text"),
                                     std::string("SZDD but not the rest of the magic")}) {
        Write("plain.txt", plain);
        EXPECT_EQ(platform::LzCopy("C:\\plain.txt", "C:\\copy.txt"),
                  static_cast<long>(plain.size()));
        EXPECT_EQ(Read("copy.txt"), plain);
    }
}

TEST_F(LzExpandTest, DamagedInputFailsAndLeavesNoDestination) {
    // 3000 'q' plus "tail" expand to 3004 bytes. The copies below patch single header bytes: byte
    // 8 is the algorithm, and bytes 10 and 11 belong to the declared expanded size.
    const std::string good = BuildSzdd(std::string(3000, 'q') + "tail");
    std::string wrongAlgorithm = good;
    wrongAlgorithm[8] = 'B';
    std::string longer = good;
    longer[10] = static_cast<char>(0xFF);  // the header promises more than the data holds
    std::string shorter = good;
    shorter[10] = 0x10;  // ...or less
    shorter[11] = 0;
    const struct {
        const char* name;
        std::string bytes;
        long result;
    } cases[] = {
        {"cut in half", good.substr(0, good.size() / 2), platform::kLzErrorRead},
        {"header only", good.substr(0, 14), platform::kLzErrorRead},
        {"longer than its data", longer, platform::kLzErrorRead},
        {"shorter than its data", shorter, platform::kLzErrorRead},
        {"unknown algorithm", wrongAlgorithm, platform::kLzErrorUnknownAlgorithm},
    };
    // "old" is written to the destination before each case, so the existence check below can tell
    // a removed output from one that was never opened.
    for (const auto& c : cases) {
        Write("bad.ex_", c.bytes);
        Write("bad.exe", "old");
        EXPECT_EQ(platform::LzCopy("C:\\bad.ex_", "C:\\bad.exe"), c.result) << c.name;
        // Read failures and the unknown algorithm set the same last error, so only the return
        // value tells them apart.
        EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidData) << c.name;
        // An unknown algorithm is refused before the destination is touched.
        const bool kept = c.result == platform::kLzErrorUnknownAlgorithm;
        // After a read failure the destination must be gone, old content included: LzCopy opens
        // and truncates it first, then removes it instead of leaving a partial file.
        EXPECT_EQ(Exists("bad.exe"), kept) << c.name;
    }
    // Twelve bytes are too few for an SZDD header: they are copied as they are.
    Write("bad.ex_", good.substr(0, 12));
    // The 14-byte header-only case above is treated as SZDD and fails. These 12 bytes fall back to
    // a plain copy that returns 12.
    EXPECT_EQ(platform::LzCopy("C:\\bad.ex_", "C:\\bad.exe"), 12);
}

TEST_F(LzExpandTest, UnopenableFilesHaveTheirOwnResults) {
    Write("app.ex_", BuildSzdd("content"));
    // A missing source gives its own result and file-not-found, and it is checked before the
    // destination is created, so app.exe must not exist afterwards.
    EXPECT_EQ(platform::LzCopy("C:\\missing.ex_", "C:\\app.exe"), platform::kLzErrorBadInHandle);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
    EXPECT_FALSE(Exists("app.exe"));
    // A destination in a missing folder gives the out-handle result and path-not-found, not
    // file-not-found.
    EXPECT_EQ(platform::LzCopy("C:\\app.ex_", "C:\\Missing\\app.exe"),
              platform::kLzErrorBadOutHandle);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
    // The source is opened with deny-write sharing: a writer holding it keeps it out of reach.
    platform::File writer;
    // The writer stays open until the end of the test, so the copy below runs while another handle
    // holds write access to the source.
    ASSERT_TRUE(
        writer.Open("C:\\app.ex_", platform::kAccessWrite, platform::Creation::kOpenExisting));
    EXPECT_EQ(platform::LzCopy("C:\\app.ex_", "C:\\app.exe"), platform::kLzErrorBadInHandle);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorSharingViolation);
}

}  // namespace
