// The zip writer, checked by reading every archive back with unzip -t, zipinfo -v and Python's
// zipfile: header fields, methods, times, attributes, pipes and failures.
#include "diagnostics/zip_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/files/file.h"
#include "tests/diagnostics/zip_reader.h"
#include "tests/support/pe_builder.h"
#include "tests/support/temp_sysroot.h"

namespace {

using namespace testing_support;

// 2026-03-04 10:15:37 UTC.
constexpr std::time_t kTenFifteen = 1772619337;

std::string Le32Hex(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", value & 0xFF, (value >> 8) & 0xFF,
                  (value >> 16) & 0xFF, value >> 24);
    return text;
}

class ZipArchiveTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes,
                      std::time_t modified = kTenFifteen) {
        const std::string path = root.Dir() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        const timespec times[2] = {{modified, 0}, {modified, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
        return path;
    }
    std::string ArchivePath() const { return root.Dir() + "/Marnock.zip"; }

    // Every reader accepts the archive and sees the names in order.
    static void ExpectReadable(const ZipReadBack& back, const std::vector<std::string>& names) {
        EXPECT_EQ(back.unzipTest.exitCode, 0) << back.unzipTest.out << back.unzipTest.err;
        EXPECT_NE(back.unzipTest.out.find("No errors detected"), std::string::npos)
            << back.unzipTest.out;
        EXPECT_EQ(back.zipinfo.exitCode, 0) << back.zipinfo.out << back.zipinfo.err;
        EXPECT_TRUE(back.zipfileOk) << back.zipfileOutput;
        ASSERT_EQ(back.entries.size(), names.size()) << back.zipfileOutput;
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(back.entries[i].name, names[i]);
        }
    }

    TempSysroot root;
};

TEST_F(ZipArchiveTest, EntriesCarryEveryHeaderFieldAsWritten) {
    std::mt19937 random(7);
    std::string noise(700 * 1024, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    std::string text;
    for (int i = 0; text.size() < 600 * 1024; ++i) {
        text += "[10:15:" + std::to_string(i % 60) + "] Copying file " + std::to_string(i) +
                " to C:\\Program Files\\Brenmoor\\\r\n";
    }
    const struct Case {
        const char* name;    // as given to ZipAddFile
        const char* stored;  // as the archive keeps it
        std::string bytes;
        unsigned method;
        bool readOnly;
        std::uint32_t mode;  // the Unix mode in the external attributes
    } cases[] = {
        {"logs\\Marnock.txt", "logs/Marnock.txt", text, 8, false, 0x8180},
        {"noise.bin", "noise.bin", noise, 8, false, 0x8180},
        {"a.ZIP", "a.ZIP", "already packed", 0, false, 0x8180},
        {"b.tgz", "b.tgz", "already packed", 0, false, 0x8180},
        {"c.Gz", "c.Gz", "already packed", 0, false, 0x8180},
        {"d.Z", "d.Z", "already packed", 0, false, 0x8180},
        {"e.txt", "e.txt", "plain text, plain text, plain text", 8, false, 0x8180},
        {"README", "README", "no dot at all", 8, false, 0x8180},
        {"readonly.txt", "readonly.txt", "locked", 8, true, 0x8100},
        {"empty.txt", "empty.txt", "", 8, false, 0x8180},
        {"setup.exe", "setup.exe", BuildPeWithoutVersion(), 8, false, 0x81C0},
        {"fake.exe", "fake.exe", "MZ but nothing after it, no new header here at all", 8, false,
         0x8180},
    };
    auto archive = ZipCreate(ArchivePath(), nullptr);
    ASSERT_NE(archive, nullptr);
    std::vector<std::string> names;
    std::vector<std::string> sources;
    for (const Case& c : cases) {
        const std::string path = Write("source-" + std::to_string(names.size()), c.bytes);
        if (c.readOnly) {
            chmod(path.c_str(), 0444);
        }
        ASSERT_EQ(ZipAddFile(archive.get(), c.name, path), kZipOk) << c.name;
        EXPECT_EQ(ZipGetLastError(), kZipOk);
        names.push_back(c.stored);
        sources.push_back(path);
    }
    ASSERT_EQ(ZipClose(std::move(archive)), kZipOk);

    const ZipReadBack back = ReadBackZip(ArchivePath());
    ExpectReadable(back, names);
    ASSERT_EQ(back.entries.size(), std::size(cases));
    const std::string modified = Le32Hex(static_cast<std::uint32_t>(kTenFifteen));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const ZipEntryFields& e = back.entries[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(e.method, c.method);
        EXPECT_EQ(e.flags, c.method == 8 ? 2u : 0u);
        EXPECT_EQ(e.localFlags, e.flags);
        EXPECT_EQ(e.createVersion, 0x0B17u);
        EXPECT_EQ(e.extractVersion, 20u);
        // Seconds are kept in steps of two.
        EXPECT_EQ(e.dateTime, "2026-3-4 10:15:36");
        EXPECT_EQ(e.externalAttributes, c.mode << 16 | (c.readOnly ? 0x01u : 0u));
        EXPECT_EQ(e.size, c.bytes.size());
        if (c.method == 0) {
            EXPECT_EQ(e.compressedSize, c.bytes.size());
        }
        EXPECT_EQ(e.sha256, Sha256OfFile(sources[i]));
        EXPECT_EQ(e.centralExtra, "5554050007" + modified);
        ASSERT_EQ(e.localExtra.size(), 34u);
        EXPECT_EQ(e.localExtra.substr(0, 18), "55540d0007" + modified);
    }
    EXPECT_EQ(back.entries[9].crc, 0u);
    EXPECT_LT(back.entries[0].compressedSize, text.size() / 5);
    EXPECT_EQ(back.entries[0].localOffset, 0u);

    // zipinfo reads the same fields its own way.
    const std::string& info = back.zipinfo.out;
    EXPECT_NE(info.find("minimum software version required to extract:   2.0"), std::string::npos)
        << info;
    EXPECT_NE(info.find("compression method:                             none (stored)"),
              std::string::npos);
    EXPECT_NE(info.find("compression method:                             deflated"),
              std::string::npos);
    EXPECT_NE(info.find("compression sub-type (deflation):               maximum"),
              std::string::npos);
    EXPECT_NE(info.find("file last modified on (DOS date/time):          2026 Mar 4 10:15:36"),
              std::string::npos);
    EXPECT_NE(info.find("file last modified on (UT extra field modtime): 2026 Mar 4 10:15:37 UTC"),
              std::string::npos);
    EXPECT_NE(info.find("extended local header:                          no"), std::string::npos);
}

TEST_F(ZipArchiveTest, DosTimeIsTakenFromUtcWithoutLocalConversion) {
    // Whatever the zone of the machine, the DOS fields hold the UTC clock time.
    setenv("TZ", "Pacific/Auckland", 1);
    tzset();
    const std::string path = Write("log.txt", "line\r\n");
    auto archive = ZipCreate(ArchivePath(), nullptr);
    ASSERT_EQ(ZipAddFile(archive.get(), "log.txt", path), kZipOk);
    ASSERT_EQ(ZipClose(std::move(archive)), kZipOk);
    unsetenv("TZ");
    tzset();
    // The raw little-endian time and date at offset 10 of the local header.
    const std::string bytes = ReadFile(ArchivePath());
    const unsigned time =
        static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8;
    const unsigned date =
        static_cast<unsigned char>(bytes[12]) | static_cast<unsigned char>(bytes[13]) << 8;
    EXPECT_EQ(time, 10u * 2048 + 15 * 32 + 18);
    EXPECT_EQ(date, (2026u - 1980) * 512 + 3 * 32 + 4);
}

TEST_F(ZipArchiveTest, EmptyArchiveIsJustTheEndRecord) {
    auto archive = ZipCreate(ArchivePath(), nullptr);
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(ZipClose(std::move(archive)), kZipOk);
    const std::string bytes = ReadFile(ArchivePath());
    EXPECT_EQ(bytes, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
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
}

TEST_F(ZipArchiveTest, PipeOutputGetsDataDescriptors) {
    const std::string fifo = root.Dir() + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string copy = root.Dir() + "/from-pipe.zip";
    const std::string text = Write("Marnock.txt", std::string(200000, 'x') + "end\r\n");
    const std::string packed = Write("inner.zip", "stored as it is");
    // The read end is open before the writer's, so nothing written is dropped; it is read
    // only once the writer holds its end, since a pipe without writers reads as ended.
    const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    auto archive = ZipCreate(fifo, nullptr);
    ASSERT_NE(archive, nullptr);
    fcntl(readEnd, F_SETFL, 0);
    std::thread reader([&] {
        std::ofstream out(copy, std::ios::binary);
        char buffer[4096];
        for (ssize_t n; (n = read(readEnd, buffer, sizeof buffer)) > 0;) {
            out.write(buffer, n);
        }
        close(readEnd);
    });
    EXPECT_EQ(ZipAddFile(archive.get(), "Marnock.txt", text), kZipOk);
    EXPECT_EQ(ZipAddFile(archive.get(), "inner.zip", packed), kZipOk);
    EXPECT_EQ(ZipClose(std::move(archive)), kZipOk);
    reader.join();

    const ZipReadBack back = ReadBackZip(copy);
    ExpectReadable(back, {"Marnock.txt", "inner.zip"});
    ASSERT_EQ(back.entries.size(), 2u);
    EXPECT_EQ(back.entries[0].flags, 2u | 8u);
    EXPECT_EQ(back.entries[0].localFlags, 2u | 8u);
    EXPECT_EQ(back.entries[1].flags, 8u);
    EXPECT_EQ(back.entries[0].sha256, Sha256OfFile(text));
    EXPECT_NE(back.zipinfo.out.find("extended local header:                          yes"),
              std::string::npos);
    // The local header holds zeros; the descriptor after the data holds the values.
    const std::string bytes = ReadFile(copy);
    EXPECT_EQ(bytes.substr(14, 12), std::string(12, '\0'));
    const std::size_t descriptor = 30 + 11 + 17 + back.entries[0].compressedSize;
    EXPECT_EQ(bytes.substr(descriptor, 4), "PK\x07\x08");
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
    ExpectReadable(ReadBackZip(ArchivePath()), {"first.txt"});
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
    const ZipReadBack back = ReadBackZip(ArchivePath());
    ExpectReadable(back, {std::string(259, 'n'), "good.txt"});
}

}  // namespace
