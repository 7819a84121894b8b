// An installation log for tests: keeps every line the locator writes, in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "host/log_file.h"

namespace testing_support {

class RecordingLog : public ILogFile {
public:
    void ReportFailure(int) override {}
    void LogWide(const wchar_t*, ...) override {}
    void LogId(int, std::initializer_list<std::string_view>) override {}

    __attribute__((format(printf, 2, 3))) void Log(const char* format, ...) override {
        va_list args;
        va_start(args, format);
        char line[1024];
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        }
        added_.notify_all();
    }

    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // Waits until the line has been written `times` times; false when that has not happened
    // within a minute (a hang, not a measurement).
    bool WaitForLine(const std::string& text, std::size_t times = 1) {
        std::unique_lock lock(mutex_);
        return added_.wait_for(lock, std::chrono::minutes(1), [&] {
            std::size_t seen = 0;
            for (const auto& line : lines_) {
                seen += line == text ? 1 : 0;
            }
            return seen >= times;
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable added_;
    std::vector<std::string> lines_;
};

}  // namespace testing_support
