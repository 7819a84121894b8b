// The zip writer's tests' corner: sources with a set modification time, the archive's path, and
// the readers that must all accept an archive.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/diagnostics/zip_entries.h"
#include "tests/support/scratch.h"
#ifndef _WIN32
#include "tests/diagnostics/zip_reader.h"
#endif

namespace testing_support {

// 2026-03-04 10:15:37 UTC.
constexpr std::time_t kTenFifteen = 1772619337;

inline std::string Le32Hex(std::uint32_t value) {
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
        std::filesystem::last_write_time(
            path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(
                      std::chrono::seconds(static_cast<std::int64_t>(modified)))));
        return path;
    }
    std::string ArchivePath() const { return root.Dir() + "/Marnock.zip"; }

    // Every reader accepts the archive and sees the names in order: the tests' own reader on
    // both systems, and on Linux unzip -t, zipinfo -v and Python's zipfile too.
    static void ExpectReadable(const std::string& archive, const std::vector<std::string>& names) {
        std::vector<ZipEntry> entries;
        std::string why;
        EXPECT_TRUE(ReadZipEntries(ReadFile(archive), entries, why)) << why;
        std::vector<std::string> read;
        for (const ZipEntry& entry : entries) {
            read.push_back(entry.name);
        }
        EXPECT_EQ(read, names);
#ifndef _WIN32
        ExpectReadable(ReadBackZip(archive), names);
#endif
    }
#ifndef _WIN32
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

#endif

    Scratch root;
};

}  // namespace testing_support
