// The zip writer on both systems: entries read back byte for byte with their fields, the empty
// archive, and failures that leave the archive usable. Every archive is read back by the tests'
// own reader, and on Linux by unzip -t, zipinfo -v and Python's zipfile too.
#include "diagnostics/zip_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files/file.h"
#include "tests/diagnostics/zip_fixture.h"

namespace {

using namespace testing_support;

// Each entry reads back byte for byte, deflated unless its name says it is packed already, with
// the source's modification time as UTC clock time in its DOS fields and its read-only attribute.
TEST_F(ZipArchiveTest, EntriesReadBackByteForByteWithTheirMethodTimeAndAttributes) {
    std::string binary(300 * 1024, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i) {
        binary[i] = static_cast<char>((i * 131) ^ (i >> 7));
    }
    std::string text;
    for (int i = 0; text.size() < 200 * 1024; ++i) {
        text += "[10:15:" + std::to_string(i % 60) + "] Copying file " + std::to_string(i) + "\r\n";
    }
    const struct Case {
        const char* name;    // as given to ZipAddFile
        const char* stored;  // as the archive keeps it
        std::string bytes;
        unsigned method;
        bool readOnly;
    } cases[] = {
        {"logs\\Marnock.txt", "logs/Marnock.txt", text, 8, false},
        {"bytes.bin", "bytes.bin", binary, 8, false},
        {"packed.ZIP", "packed.ZIP", "already packed", 0, false},
        {"packed.tgz", "packed.tgz", "already packed", 0, false},
        {"empty.txt", "empty.txt", "", 8, false},
        {"readonly.txt", "readonly.txt", "locked", 8, true},
    };
    auto archive = ZipCreate(ArchivePath(), nullptr);
    ASSERT_NE(archive, nullptr);
    std::vector<std::string> names;
    for (const Case& c : cases) {
        const std::string path = Write("source-" + std::to_string(names.size()), c.bytes);
        if (c.readOnly) {
            std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::remove);
        }
        ASSERT_EQ(ZipAddFile(archive.get(), c.name, path), kZipOk) << c.name;
        names.push_back(c.stored);
    }
    ASSERT_EQ(ZipClose(std::move(archive)), kZipOk);
    ExpectReadable(ArchivePath(), names);

    std::vector<ZipEntry> entries;
    std::string why;
    ASSERT_TRUE(ReadZipEntries(ReadFile(ArchivePath()), entries, why)) << why;
    ASSERT_EQ(entries.size(), std::size(cases));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Case& c = cases[i];
        const ZipEntry& entry = entries[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entry.method, c.method);
        EXPECT_TRUE(entry.data == c.bytes) << "the data differs";
        // 2026-03-04 10:15:37 UTC, seconds halved.
        EXPECT_EQ(entry.dosTime, 10u * 2048 + 15 * 32 + 18);
        EXPECT_EQ(entry.dosDate, (2026u - 1980) * 512 + 3 * 32 + 4);
        // The Windows read-only attribute in the low byte, the Unix mode's owner write bit in the
        // high half.
        EXPECT_EQ((entry.externalAttributes & 1) != 0, c.readOnly);
        EXPECT_EQ((entry.externalAttributes >> 16 & 0x80) == 0, c.readOnly);
    }
}

TEST_F(ZipArchiveTest, EmptyArchiveIsJustTheEndRecord) {
    auto archive = ZipCreate(ArchivePath(), nullptr);
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(ZipClose(std::move(archive)), kZipOk);
    const std::string bytes = ReadFile(ArchivePath());
    EXPECT_EQ(bytes, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    std::vector<ZipEntry> entries;
    std::string why;
    EXPECT_TRUE(ReadZipEntries(bytes, entries, why)) << why;
    EXPECT_TRUE(entries.empty());
#ifndef _WIN32
    const ZipReadBack back = ReadBackZip(ArchivePath());
    EXPECT_TRUE(back.zipfileOk) << back.zipfileOutput;
    EXPECT_TRUE(back.entries.empty());
    // unzip and zipinfo take it for what it is: their status 1 is the warning for an empty
    // archive, and zipinfo reads the end record.
    EXPECT_EQ(back.unzipTest.exitCode, 1);
    EXPECT_NE(back.unzipTest.out.find("zipfile is empty"), std::string::npos)
        << back.unzipTest.out << back.unzipTest.err;
    EXPECT_EQ(back.zipinfo.exitCode, 1) << back.zipinfo.err;
    EXPECT_NE(back.zipinfo.out.find("This zipfile constitutes the sole disk of a single-part"),
              std::string::npos)
        << back.zipinfo.out;
#endif
}

// An output that can be repositioned until the second entry's header is rewritten, as a device
// that fails part way would behave; everything it takes lands in a real file.
class FailingSeekOutput : public ZipOutput {
public:
    explicit FailingSeekOutput(const std::string& path) {
        file_.Open(path, platform::kAccessWrite, platform::Creation::kCreateAlways);
    }
    bool Write(const void* data, std::size_t size) override { return file_.Write(data, size); }
    std::int64_t Position() override { return file_.Position(); }
    bool Seek(std::int64_t offset) override { return ++seeks_ <= 2 && file_.Seek(offset); }

private:
    platform::File file_;
    int seeks_ = 0;
};

TEST_F(ZipArchiveTest, AddingAfterAFailedRepositioningIsRefused) {
    const std::string first = Write("first.txt", "first entry");
    const std::string second = Write("second.txt", "second entry");
    auto archive = ZipCreate(std::make_unique<FailingSeekOutput>(ArchivePath()));
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(ZipAddFile(archive.get(), "first.txt", first), kZipOk);
    EXPECT_EQ(ZipAddFile(archive.get(), "second.txt", second), kZipSeekFailed);
    EXPECT_EQ(ZipGetLastError(), kZipSeekFailed);
    EXPECT_EQ(ZipAddFile(archive.get(), "third.txt", first), kZipFailedState);
    EXPECT_EQ(ZipGetLastError(), kZipFailedState);
    EXPECT_EQ(ZipClose(std::move(archive)), kZipOk);
    // Readers that go by the central directory see the entry completed before the failure.
    ExpectReadable(ArchivePath(), {"first.txt"});
}

TEST_F(ZipArchiveTest, FailuresReturnTheirCodesAndLeaveTheArchiveUsable) {
    const std::string good = Write("good.txt", "good");
    EXPECT_EQ(ZipCreate(root.Dir() + "/missing/folder/x.zip", nullptr), nullptr);
    EXPECT_EQ(ZipGetLastError(), kZipOpenFailed);
    EXPECT_EQ(ZipCreate(ArchivePath(), "secret"), nullptr);
    EXPECT_EQ(ZipGetLastError(), kZipBadArguments);
    EXPECT_EQ(ZipAddFile(nullptr, "x", good), kZipBadArguments);
    EXPECT_EQ(ZipClose(nullptr), kZipBadArguments);

    auto archive = ZipCreate(ArchivePath(), nullptr);
    ASSERT_NE(archive, nullptr);
    const struct {
        std::string name;
        std::string source;
        std::uint32_t result;
    } cases[] = {
        {"", good, kZipBadArguments},
        {std::string(260, 'n'), good, kZipBadArguments},
        {"x.txt", "", kZipBadArguments},
        {"missing.txt", root.Dir() + "/missing.txt", kZipOpenFailed},
        {"folder", root.Dir(), kZipOpenFailed},
        {std::string(259, 'n'), good, kZipOk},
        {"good.txt", good, kZipOk},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZipAddFile(archive.get(), c.name, c.source), c.result) << c.name.size();
        EXPECT_EQ(ZipGetLastError(), c.result);
    }
    // A source another open holds without read sharing cannot be read.
    platform::File held;
    ASSERT_TRUE(held.Open(good, platform::kAccessWrite, platform::Creation::kOpenExisting,
                          platform::kShareNone));
    EXPECT_EQ(ZipAddFile(archive.get(), "held.txt", good), kZipOpenFailed);
    held.Close();
    ASSERT_EQ(ZipClose(std::move(archive)), kZipOk);
    ExpectReadable(ArchivePath(), {std::string(259, 'n'), "good.txt"});
}

}  // namespace
