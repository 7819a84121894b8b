// A log folder of its own and an adapter whose clock the test sets, for the log file tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "DiduzuVor/logging/csd_event_log_adapter.h"
#include "DiduzuVor/logging/log_files.h"
#include "tests/support/scratch.h"

namespace testing_support {

// Seconds since 1970 of a UTC date and time, counted here: the C library has no portable inverse
// of gmtime.
inline std::int64_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
    // Days since 1970-01-01 of the proleptic Gregorian calendar, years starting in March.
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yearOfEra = y - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const std::int64_t days = era * 146097 + dayOfEra - 719468;
    return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

class LogFolderTest : public ::testing::Test {
protected:
    LogFolderTest() : folder_(root_.Dir() + "/logs") {
        adapter_.setClock([this] {
            return std::chrono::system_clock::time_point(std::chrono::seconds(now_.load()));
        });
        adapter_.setDirectory(folder_);
        adapter_.setLogName("Till");
    }

    void SetNow(std::int64_t seconds) { now_ = seconds; }

    // The adapter's file name for a date and, unless empty, a time.
    std::string FileName(const std::string& date, const std::string& time) const {
        std::string name = Base() + "_" + date;
        if (!time.empty()) {
            name += "_" + time;
        }
        return name + ".LOG";
    }
    std::string Base() const {
        std::string base = "TILL_" + Kel::hostName();
        std::transform(base.begin(), base.end(), base.begin(), ::toupper);
        return base;
    }
    std::string Read(const std::string& name) const { return ReadFile(folder_ + "/" + name); }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    Scratch root_;
    std::string folder_;
    std::atomic<std::int64_t> now_{UtcSeconds(2026, 3, 4, 5, 6, 7)};
    Kel::CsdEventLogAdapter adapter_;
};

// The purge tests' folder: log files of a size and a time, and the logs that are left.
inline constexpr std::uint64_t kMb = 1'048'576;

class LogPurgeTest : public LogFolderTest {
protected:
    // A file of the given size (sparse: it takes no space) last written at the given time.
    void PutFile(const std::string& name, std::uint64_t size, std::int64_t written) const {
        const std::string path = folder_ + "/" + name;
        { std::ofstream out(path, std::ios::binary); }
        std::filesystem::resize_file(path, size);
        SetWritten(path, written);
    }
    // Sets a file's last write time, in seconds since 1970.
    static void SetWritten(const std::string& path, std::int64_t written) {
        std::error_code error;
        std::filesystem::last_write_time(path,
                                         std::chrono::file_clock::from_sys(std::chrono::sys_seconds(
                                             std::chrono::seconds(written))),
                                         error);
        EXPECT_FALSE(error) << path << ": " << error.message();
    }
    // One log file per size, each a minute newer than the one before.
    void PutLogs(const std::vector<std::uint64_t>& sizes) const {
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            PutFile(Base() + "_" + std::to_string(100 + i) + ".LOG", sizes[i],
                    now_ - 86400 + static_cast<std::int64_t>(i) * 60);
        }
    }
    std::vector<std::string> LogsLeft() const {
        std::vector<std::string> left;
        for (const auto& name : Files()) {
            if (name.starts_with(Base())) {
                left.push_back(name.substr(Base().size() + 1));
            }
        }
        return left;
    }
};

}  // namespace testing_support
