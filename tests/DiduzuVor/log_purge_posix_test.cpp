// The log purges: files older than some days, and the folder kept within its size and the
// volume's free space.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>
#include <iostream>
#include <thread>

#include "tests/DiduzuVor/log_capture.h"
#include "tests/DiduzuVor/log_files_fixture.h"

namespace {

using testing_support::LogCapture;
using testing_support::LogFolderTest;

constexpr std::uint64_t kMb = 1'048'576;

class LogPurgeTest : public LogFolderTest {
protected:
    // A file of the given size (sparse: it takes no space) last written at the given time.
    void PutFile(const std::string& name, std::uint64_t size, std::int64_t written) const {
        const std::string path = folder_ + "/" + name;
        { std::ofstream out(path, std::ios::binary); }
        std::filesystem::resize_file(path, size);
        const utimbuf times{static_cast<time_t>(written), static_cast<time_t>(written)};
        utime(path.c_str(), &times);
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

TEST_F(LogPurgeTest, OldFilesGoAfterTheirDaysWhichAreKeptWithinOneTo180) {
    const struct {
        int days;
        std::vector<std::string> left;
    } cases[] = {
        {0, {"a.LOG"}},
        {-4, {"a.LOG"}},
        {1, {"a.LOG"}},
        {5, {"a.LOG", "b.LOG"}},
        {180, {"a.LOG", "b.LOG", "c.LOG"}},
        {365, {"a.LOG", "b.LOG", "c.LOG"}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ + "/" + Base() + "_folder");
        PutFile(Base() + "_a.LOG", 1, now_ - 86400 / 2);
        PutFile(Base() + "_b.LOG", 1, now_ - 2 * 86400);
        PutFile(Base() + "_c.LOG", 1, now_ - 179 * 86400);
        PutFile(Base() + "_d.LOG", 1, now_ - 181 * 86400);
        PutFile("OTHER_d.LOG", 1, now_ - 181 * 86400);
        EXPECT_TRUE(adapter_.purgeOldFiles(c.days));
        auto left = c.left;
        left.push_back("folder");
        EXPECT_EQ(LogsLeft(), left) << c.days << " days";
        EXPECT_TRUE(std::filesystem::exists(folder_ + "/OTHER_d.LOG"));
    }
}

TEST_F(LogPurgeTest, FolderWithinItsLimitIsLeftAlone) {
    adapter_.setPurgeEnabled(true);
    PutLogs({3 * kMb, 3 * kMb, 3 * kMb});
    LogCapture log;
    adapter_.purgeLogFiles();
    EXPECT_EQ(LogsLeft().size(), 3u);
    EXPECT_TRUE(log.HasStartingWith("File System: "));
    EXPECT_TRUE(log.Has("Log Folder: 9 MB used with 3 files."));
    EXPECT_FALSE(log.HasStartingWith("Attempting"));
}

TEST_F(LogPurgeTest, FolderAboveItsLimitLosesItsOldestFilesFirst) {
    adapter_.setPurgeEnabled(true);
    // 12 MB: 2 MB (the 12 MB less 10,485,760 bytes) must go.
    PutLogs({kMb + 1, 5 * kMb, kMb, 5 * kMb - 1});
    LogCapture log;
    adapter_.purgeLogFiles();
    EXPECT_EQ(LogsLeft(), (std::vector<std::string>{"102.LOG", "103.LOG"}));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               log.Lines().at(0), "Log Folder: 12 MB used with 4 files.",
                               "Attempting to remove 2097152 bytes of data",
                               "Deleting log file: " + folder_ + "\\" + Base() + "_100.LOG",
                               "Attempting to remove 1048575 bytes of data",
                               "Deleting log file: " + folder_ + "\\" + Base() + "_101.LOG"}));
}

TEST_F(LogPurgeTest, PurgeDoesNothingUntilEnabledOrWithoutAFolder) {
    PutLogs({12 * kMb});
    LogCapture log;
    adapter_.purgeLogFiles();
    EXPECT_EQ(LogsLeft().size(), 1u);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(LogPurgeTest, MissingFolderIsReportedOnBothStreams) {
    adapter_.setPurgeEnabled(true);
    adapter_.setDirectory(folder_ + "/gone");
    std::filesystem::remove(folder_ + "/gone");
    LogCapture log;
    std::ostringstream err;
    auto* saved = std::cerr.rdbuf(err.rdbuf());
    adapter_.purgeLogFiles();
    std::cerr.rdbuf(saved);
    const std::string folder = folder_ + "/gone\\";
    EXPECT_EQ(err.str(), "CsdEventLogAdapter::purgeLogFiles: Bad space check on directory '" +
                             folder + "' does it exist? Directory may not be set yet\n");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{
                               "CsdEventLogAdapter::purgeLogFiles: Bad space check on directory '" +
                               folder + "' does it exist?  Directory may not be set yet"});
}

TEST_F(LogPurgeTest, AtMost4097FilesAreCounted) {
    adapter_.setPurgeEnabled(true);
    for (int i = 0; i < 4100; ++i) {
        std::ofstream(folder_ + "/" + Base() + "_" + std::to_string(i));
    }
    LogCapture log;
    adapter_.purgeLogFiles();
    EXPECT_TRUE(log.Has("Log Folder: 0 MB used with 4097 files.")) << log.Lines().at(1);
}

TEST_F(LogPurgeTest, OpenLogFileIsNotDeletedAndDoesNotCount) {
    adapter_.setPurgeEnabled(true);
    PutLogs({11 * kMb});
    ASSERT_TRUE(adapter_.write("open\r\n"));  // the newest file, and held open
    {
        // Older than every other file.
        const utimbuf times{static_cast<time_t>(now_ - 10 * 86400),
                            static_cast<time_t>(now_ - 10 * 86400)};
        utime(adapter_.getFilePath().c_str(), &times);
    }
    LogCapture log;
    adapter_.purgeLogFiles();
    EXPECT_TRUE(log.Has("Warning: Failed to delete file: " + folder_ + "\\" +
                        FileName("20260304", "050607")));
    EXPECT_EQ(LogsLeft(), std::vector<std::string>{"20260304_050607.LOG"});
}

TEST_F(LogPurgeTest, WriterThreadPurgesAtItsFirstWakeUpOnceEnabled) {
    PutLogs({6 * kMb, 6 * kMb});
    adapter_.setPurgeEnabled(true);
    adapter_.startThread();
    adapter_.queue("wake up\r\n");
    // Once the line is written, the purge check of the same wake-up follows before stop is
    // seen.
    while (!std::filesystem::exists(folder_ + "/" + FileName("20260304", "050607"))) {
        std::this_thread::yield();
    }
    adapter_.stop();
    EXPECT_EQ(LogsLeft(), (std::vector<std::string>{"101.LOG", "20260304_050607.LOG"}));
}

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
