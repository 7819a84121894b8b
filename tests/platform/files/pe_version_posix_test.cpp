// Reading the fixed file version of PE files, and refusing damaged or hostile ones safely.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>

#include "platform/base/last_error.h"
#include "platform/files/pe_version.h"
#include "tests/support/pe_builder.h"
#include "tests/support/temp_sysroot.h"

using testing_support::BuildPeWithoutVersion;
using testing_support::BuildPeWithVersion;
using testing_support::PeKind;
using testing_support::PeLayout;

namespace {

// Packs the four 16-bit parts, most significant first, into the 64-bit form GetFileVersion
// returns; 1, 2, 3, 4 gives 0x0001000200030004.
std::uint64_t Version(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
    return a << 48 | b << 32 | c << 16 | d;
}

// Runs the parser directly on memory, so the truncation and patching cases need no file on disk.
bool FromBytes(const std::string& bytes, std::uint64_t& version) {
    return platform::GetFileVersionFromBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), version);
}

// Stores the value little-endian in four bytes starting at `at`, so 0x80000000 becomes 00 00 00
// 80. The caller must keep at + 4 within the string.
void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
}

class PeVersionTest : public testing::Test {
protected:
    // Returns the host path of the written file; GetFileVersion accepts it as well as a Windows
    // path.
    std::string WriteFile(const std::string& name, const std::string& bytes) {
        const std::string path = root.DriveC() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    testing_support::TempSysroot root;
};

// 65535 checks that the top part fills its 16 bits without spilling, and the PE32+ case checks the
// other optional header format.
TEST_F(PeVersionTest, ReadsTheFileVersionOfBothFormats) {
    const struct {
        std::uint16_t a, b, c, d;
        PeKind kind;
    } cases[] = {
        {1, 2, 3, 4, PeKind::kPe32},
        {2, 0, 0, 0, PeKind::kPe32},
        {65535, 65534, 1, 0, PeKind::kPe32},
        {10, 0, 19041, 1, PeKind::kPe32Plus},
    };
    for (const auto& c : cases) {
        const std::string path =
            WriteFile("app.exe", BuildPeWithVersion(c.a, c.b, c.c, c.d, c.kind));
        std::uint64_t version = 0;
        ASSERT_TRUE(platform::GetFileVersion(path, version)) << c.a << "." << c.b;
        EXPECT_EQ(version, Version(c.a, c.b, c.c, c.d));
    }
    std::uint64_t version = 0;
    // The file is written as "Version.dll" and read as "C:\\VERSION.DLL", so the Windows path must
    // resolve without regard to case.
    WriteFile("Version.dll", BuildPeWithVersion(3, 1, 4, 1));
    ASSERT_TRUE(platform::GetFileVersion("C:\\VERSION.DLL", version));
    EXPECT_EQ(version, Version(3, 1, 4, 1));
}

// A real PE without a version resource reports resource-type-not-found. Text and empty files,
// which are not PE files at all, report resource-data-not-found.
TEST_F(PeVersionTest, FilesWithoutAVersionHaveNone) {
    const struct {
        const char* name;
        std::string bytes;
        std::uint32_t error;
    } cases[] = {
        {"no version resource", BuildPeWithoutVersion(), platform::kErrorResourceTypeNotFound},
        {"no version resource, PE32+", BuildPeWithoutVersion(PeKind::kPe32Plus),
         platform::kErrorResourceTypeNotFound},
        {"a text file", "just some text, long enough to look at its header fields\n",
         platform::kErrorResourceDataNotFound},
        {"empty", "", platform::kErrorResourceDataNotFound},
    };
    for (const auto& c : cases) {
        // The output starts at 77, so the check below proves a failed call leaves it untouched.
        std::uint64_t version = 77;
        EXPECT_FALSE(platform::GetFileVersion(WriteFile("x.bin", c.bytes), version)) << c.name;
        EXPECT_EQ(platform::GetLastError(), c.error) << c.name;
        EXPECT_EQ(version, 77u) << c.name;
    }
    std::uint64_t version = 0;
    EXPECT_FALSE(platform::GetFileVersion("C:\\missing.exe", version));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
    // A missing folder must give path-not-found, as opposed to file-not-found for a missing file
    // in an existing folder.
    EXPECT_FALSE(platform::GetFileVersion("C:\\Missing\\x.exe", version));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
}

// Every proper prefix, from zero bytes to one byte short, must fail in both formats, so no field
// read may reach past the end of the span.
TEST_F(PeVersionTest, EveryTruncationIsRefused) {
    for (const PeKind kind : {PeKind::kPe32, PeKind::kPe32Plus}) {
        const std::string whole = BuildPeWithVersion(1, 2, 3, 4, kind);
        std::uint64_t version = 0;
        // The whole file must parse first, or the failures in the loop below would prove nothing.
        ASSERT_TRUE(FromBytes(whole, version));
        for (std::size_t length = 0; length < whole.size(); ++length) {
            EXPECT_FALSE(FromBytes(whole.substr(0, length), version)) << length;
        }
    }
    // Through a file as well: the reader stops at the end of the file.
    const std::string whole = BuildPeWithVersion(1, 2, 3, 4);
    std::uint64_t version = 0;
    // A file cut at 0x2A0 bytes fails with the same error as a file that is not a PE at all.
    EXPECT_FALSE(platform::GetFileVersion(WriteFile("cut.exe", whole.substr(0, 0x2A0)), version));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorResourceDataNotFound);
}

// Each case patches one 32-bit field of a valid PE32 file at an offset from PeLayout and expects a
// plain failure. The entries that point at the root or at themselves form cycles that the parser
// must leave.
TEST_F(PeVersionTest, HostileFieldsAreRefusedWithoutCrashOrEndlessLoop) {
    using L = PeLayout;
    // PeLayout::kResources is the file offset of the resource data; the directory, entry and data
    // offsets below are relative to it.
    const std::size_t rsrc = L::kResources;
    const struct {
        const char* name;
        std::size_t at;
        std::uint32_t value;
    } cases[] = {
        {"headers far beyond the file", 0x3C, 0xFFFFFFF0},
        {"headers inside the DOS header", 0x3C, 0x4},
        {"a huge section count", L::kSectionCount, 0xFFFF},
        {"a huge optional header", L::kOptionalHeaderSize, 0xFFFF},
        {"an unknown optional header", L::kOptionalHeader, 0x1234},
        {"resources outside every section", L::kResourceDirectory, 0x7FFFFFF0},
        {"a section larger than the file", L::kSectionRawSize, 0xFFFFFFFF},
        {"a type directory with a huge count", rsrc + L::kTypeDirectory + 12, 0xFFFFFFFF},
        {"a name directory pointing at the root", rsrc + L::kTypeDirectory + 20, 0x80000000},
        {"a language directory pointing at itself", rsrc + L::kNameDirectory + 20,
         0x80000000 | L::kNameDirectory},
        {"a data entry pointing at a directory", rsrc + L::kLanguageDirectory + 20,
         0x80000000 | L::kTypeDirectory},
        {"data outside the file", rsrc + L::kDataEntry, 0xFFFFFF00},
        {"data of a huge size", rsrc + L::kDataEntry + 4, 0xFFFFFFFF},
        {"a wrong signature", rsrc + L::kFixedFileInfo, 0xFEEF04BC},
        {"a block too short for its value", rsrc + L::kData, 0x00340030},
        {"a value too short", rsrc + L::kData, 0x0010005C},
        {"a wrong key", rsrc + L::kData + 8, 0x00580058},
    };
    for (const auto& c : cases) {
        // A fresh file for each case keeps exactly one field wrong at a time.
        std::string bytes = BuildPeWithVersion(1, 2, 3, 4);
        Put32(bytes, c.at, c.value);
        std::uint64_t version = 0;
        EXPECT_FALSE(FromBytes(bytes, version)) << c.name;
    }
    // A declared size beyond the block but within the section is fine: the block's own length
    // says where it ends.
    std::string bytes = BuildPeWithVersion(5, 6, 7, 8);
    // Gives the data entry a declared size of 0x100 bytes; the version must still parse and be
    // unchanged.
    Put32(bytes, rsrc + L::kDataEntry + 4, 0x100);
    std::uint64_t version = 0;
    EXPECT_TRUE(FromBytes(bytes, version));
    EXPECT_EQ(version, Version(5, 6, 7, 8));
}

}  // namespace
