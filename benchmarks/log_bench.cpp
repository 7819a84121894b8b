// Writes lines of 100 bytes through one logger and reports what the caller paid per line, the
// lines per second until everything is on disk, and the bytes on disk.
// Usage: log_bench adapter|boost|spdlog FOLDER LINES
// Output: one line "lines_per_s=... median_ns=... p99_ns=... bytes=..."
#include <spdlog/async.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DiduzuVor/logging/boost_log_adapter.h"
#include "DiduzuVor/logging/csd_event_log_adapter.h"
#include "DiduzuVor/logging/log_manager.h"
#include "DiduzuVor/logging/log_stream.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts regular files at every depth, rotated ones included; since the folder is not emptied
// first, files from an earlier run in it are counted too.
std::uint64_t FolderBytes(const std::string& folder) {
    std::uint64_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            total += entry.file_size();
        }
    }
    return total;
}

// The line of number i: 100 bytes.
std::string Line(long i) {
    // For i = 42 the number is "0000000042"; with the 13 characters of "payment line " that makes
    // 23, and 77 'x' bring the line to 100 bytes.
    char number[32];
    std::snprintf(number, sizeof number, "%010ld", i);
    std::string line = "payment line ";
    line += number;
    line.append(100 - line.size(), 'x');
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: log_bench adapter|boost|spdlog FOLDER LINES\n");
        return 2;
    }
    const std::string kind = argv[1];
    const std::string folder = argv[2];
    const long lines = std::strtol(argv[3], nullptr, 10);
    // Makes the folder and its parents when missing, and leaves what is already in it.
    std::filesystem::create_directories(folder);

    std::shared_ptr<spdlog::logger> spd;
    if (kind == "adapter") {
        auto& adapter = Kel::CsdEventLogAdapter::instance();
        adapter.setDirectory(folder);
        adapter.setLogName("bench");
        // With routing on, LogStream hands lines to the chosen adapter; the spdlog branch never
        // turns routing on and writes through spd instead.
        Kel::setLogRouting(true);
    } else if (kind == "boost") {
        // Collection kept out of the way, so every line stays on disk to be counted.
        Kel::LogManager::instance().setCollectorLimits(std::uint64_t{1} << 30, 0);
        auto& adapter = Kel::BoostLogAdapter::staticInstance();
        adapter.setDirectory(folder);
        adapter.setLogName("bench");
        Kel::setLogImplementation(adapter);
        Kel::setLogRouting(true);
    } else if (kind == "spdlog") {
        // A queue of 8192 entries served by one thread; files rotate at 5 MiB, and up to 100000 of
        // them are kept, so rotation does not delete lines before they are counted.
        spdlog::init_thread_pool(8192, 1);
        spd = spdlog::rotating_logger_mt<spdlog::async_factory>("bench", folder + "/bench.log",
                                                                5 * 1024 * 1024, 100000);
        spd->set_pattern("%H:%M:%S.%e [T:%t] %v");
    } else {
        std::fprintf(stderr, "log_bench: unknown logger %s\n", kind.c_str());
        return 2;
    }

    // The lines are formatted before the clock starts, so their building is not part of any cost.
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(lines));
    for (long i = 0; i < lines; ++i) {
        texts.push_back(Line(i));
    }
    std::vector<std::uint32_t> costs(static_cast<std::size_t>(lines));

    const auto start = Clock::now();
    for (long i = 0; i < lines; ++i) {
        // Each cost is only the time the caller spends handing one line over; writing that happens
        // later on another thread shows up only in the total.
        const auto before = Clock::now();
        if (spd) {
            spd->info(texts[static_cast<std::size_t>(i)]);
        } else {
            Kel::LogStream() << texts[static_cast<std::size_t>(i)];
        }
        costs[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before).count());
    }
    // Everything on disk.
    if (kind == "adapter") {
        Kel::CsdEventLogAdapter::instance().stop();
    } else if (kind == "boost") {
        Kel::LogManager::instance().stopAll();
    } else {
        spdlog::shutdown();
    }
    // The span includes the stop or shutdown above, so lines_per_s measures the time until every
    // line is on disk, not just until the calls return.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Kel::setLogRouting(false);

    std::sort(costs.begin(), costs.end());
    // Picks index floor(share × size), capped at the last index: with 1000 lines, at(0.5) reads
    // costs[500] and at(0.99) reads costs[990].
    const auto at = [&costs](double share) {
        return costs[std::min(costs.size() - 1, static_cast<std::size_t>(share * costs.size()))];
    };
    std::printf("lines_per_s=%.0f median_ns=%u p99_ns=%u bytes=%llu\n",
                static_cast<double>(lines) / seconds, at(0.5), at(0.99),
                static_cast<unsigned long long>(FolderBytes(folder)));
    return 0;
}
