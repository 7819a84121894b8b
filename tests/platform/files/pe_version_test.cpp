// The file version of a built PE file and of an LZ-compressed file expanded byte for byte, on
// either system.
#include <gtest/gtest.h>

#include "platform/base/last_error.h"
#include "platform/files/lz_expand.h"
#include "platform/files/pe_version.h"
#include "tests/platform/files/files_scratch.h"
#include "tests/support/pe_builder.h"
#include "tests/support/szdd_builder.h"

namespace {

using VersionTest = files_test::FilesTest;

// Runs on both systems. GetFileVersion and GetFileVersionFromBytes must give the same
// 16-bit-per-part packing.
TEST_F(VersionTest, FileVersionOfABuiltPe) {
    Put("with.exe", testing_support::BuildPeWithVersion(1, 2, 3, 4));
    Put("without.exe", testing_support::BuildPeWithoutVersion());
    std::uint64_t version = 0;
    ASSERT_TRUE(platform::GetFileVersion(Path("with.exe"), version));
    EXPECT_EQ(version, 0x0001000200030004u);
    EXPECT_FALSE(platform::GetFileVersion(Path("without.exe"), version));
#ifdef _WIN32
    // Windows' version API answers 1813 for a PE file without a version resource; Wine's says
    // 1812 (its resource data not found).
    EXPECT_TRUE(platform::GetLastError() == platform::kErrorResourceTypeNotFound ||
                platform::GetLastError() == platform::kErrorResourceDataNotFound);
#else
    EXPECT_EQ(platform::GetLastError(), platform::kErrorResourceTypeNotFound);
#endif
    // A missing file reports file-not-found on both systems, unlike the missing-resource error
    // above.
    EXPECT_FALSE(platform::GetFileVersion(Path("missing.exe"), version));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
    const std::string bytes = testing_support::BuildPeWithVersion(5, 6, 7, 8);
    ASSERT_TRUE(platform::GetFileVersionFromBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), version));
    EXPECT_EQ(version, 0x0005000600070008u);
}

TEST_F(VersionTest, LzCopyExpandsByteForByte) {
    std::string original;
    // The values i * 7 % 251 form a byte pattern that is not one repeated character, over 5000
    // bytes.
    for (int i = 0; i < 5000; ++i) {
        original.push_back(static_cast<char>(i * 7 % 251));
    }
    // The compressed and the plain source must both produce the same 5000 bytes, so LzCopy decides
    // from the content and not from the file name.
    const struct {
        const char* what;
        std::string source;
    } cases[] = {
        {"compressed", testing_support::BuildSzdd(original)},
        {"plain", original},
    };
    for (const auto& c : cases) {
        // Both sources use the same name without an extension, so only their bytes differ between
        // the cases.
        Put("packed", c.source);
        EXPECT_EQ(platform::LzCopy(Path("packed"), Path("out")), static_cast<long>(original.size()))
            << c.what;
        EXPECT_EQ(Get("out"), original) << c.what;
    }
    // A missing source fails before the destination is created, so out2 must not exist.
    EXPECT_EQ(platform::LzCopy(Path("missing"), Path("out2")), platform::kLzErrorBadInHandle);
    EXPECT_FALSE(Exists("out2"));
}

}  // namespace
