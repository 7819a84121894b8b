// A log folder of its own and an adapter whose clock the test sets, for the log file tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "DiduzuVor/logging/csd_event_log_adapter.h"
#include "DiduzuVor/logging/log_files.h"
#include "tests/support/temp_sysroot.h"

namespace testing_support {

// Seconds since 1970 of a UTC date and time.
inline std::int64_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return timegm(&fields);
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

    TempSysroot root_;
    std::string folder_;
    std::atomic<std::int64_t> now_{UtcSeconds(2026, 3, 4, 5, 6, 7)};
    Kel::CsdEventLogAdapter adapter_;
};

}  // namespace testing_support
