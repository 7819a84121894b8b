// The log purge on a volume short of free space: a private tmpfs, which only Linux makes.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>
#include <iostream>

#include "tests/DiduzuVor/log_capture.h"
#include "tests/DiduzuVor/log_files_fixture.h"

namespace {

using testing_support::kMb;
using testing_support::LogCapture;
using testing_support::LogPurgeTest;

// Runs in a child process with a private mount namespace: a small tmpfs holds the log folder,
// so its free space is below the floor of 10,485,760 bytes.
void PurgeOnSmallFileSystem(const std::string& folder, const std::string& base) {
    auto fail = [](const std::string& why) {
        std::cerr << "FAILED: " << why << std::endl;
        std::_Exit(1);
    };
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16m") != 0) {
        std::cerr << "SKIPPED: no private tmpfs" << std::endl;
        std::_Exit(2);
    }
    // 4 MB of other data and three 1 MB log files: 9 MB left, 1 MB below the floor.
    std::ofstream(folder + "/other.bin", std::ios::binary) << std::string(4 * kMb, 'o');
    for (int i = 0; i < 3; ++i) {
        const std::string path = folder + "/" + base + "_" + std::to_string(i) + ".LOG";
        std::ofstream(path, std::ios::binary) << std::string(kMb, 'l');
        const utimbuf times{1'700'000'000 + i, 1'700'000'000 + i};
        utime(path.c_str(), &times);
    }
    Kel::CsdEventLogAdapter adapter;
    adapter.setDirectory(folder);
    adapter.setLogName("Till");
    adapter.setPurgeEnabled(true);
    LogCapture log;
    adapter.purgeLogFiles();
    if (std::filesystem::exists(folder + "/" + base + "_0.LOG") ||
        !std::filesystem::exists(folder + "/" + base + "_1.LOG") ||
        !std::filesystem::exists(folder + "/" + base + "_2.LOG")) {
        fail("the oldest file, and only it, should be gone");
    }
    if (!log.HasStartingWith("File System: ") || !log.AnyContains("% Free 9 MB free!") ||
        !log.Has("Attempting to remove 1048576 bytes of data")) {
        std::string lines;
        for (const auto& line : log.Lines()) {
            lines += line + "\n";
        }
        fail("log lines:\n" + lines);
    }
    std::_Exit(0);
}

TEST_F(LogPurgeTest, LowFreeSpaceRemovesTheShortfallOldestFirst) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a private tmpfs needs root";
    }
    EXPECT_EXIT(PurgeOnSmallFileSystem(folder_, Base()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
