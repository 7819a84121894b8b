// The zip writer, checked by reading every archive back with unzip -t, zipinfo -v and Python's
// zipfile: header fields and Unix modes, times under a zone set through TZ, and pipes, which are
// Linux's own to make.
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

#include "tests/diagnostics/zip_fixture.h"
#include "tests/support/pe_builder.h"

namespace {

using namespace testing_support;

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

}  // namespace
