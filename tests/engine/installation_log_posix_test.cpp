// The installation log's bytes, its last lines and the failures recorded from them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <regex>

#include "engine/installer.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempSysroot;

class InstallationLogTest : public ::testing::Test {
protected:
    std::unique_ptr<CInstaller> Engine(const std::string& arguments = "") {
        const std::string program = "C:\\Setup.exe";
        return std::make_unique<CInstaller>(ProcessIdentity{"Setup.exe " + arguments, program});
    }
    std::string LogBytes() { return ReadFile(root.DriveC() + "/Windows/Temp/Setup.txt"); }

    TempSysroot root;
};

// The log without its time stamps, which change from run to run.
std::string WithoutStamps(const std::string& log) {
    return std::regex_replace(log, std::regex(R"(\[\d\d:\d\d:\d\d\] )"), "[T] ");
}

TEST_F(InstallationLogTest, StartsWithByteOrderMarkAndHeader) {
    Engine().reset();
    const std::string log = LogBytes();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.substr(0, 3), "\xEF\xBB\xBF");
    const std::string header = WithoutStamps(log.substr(3));
    EXPECT_TRUE(std::regex_match(
        header, std::regex("\\[T\\] ={49}\r\n\r\nInstallation started on \\w+, \\w+ \\d{1,2}, "
                           "\\d{4}\r\n\r\n={60}\r\n\r\n")))
        << header;
}

TEST_F(InstallationLogTest, EveryLineBreakBecomesCrLf) {
    auto engine = Engine();
    engine->Log("Starting removal...\n");
    engine->Log("Message Box:\n%s\n", "one\r\ntwo\rthree");
    engine->Log("%d%% of %s", 50, "the files");
    engine->WriteLogLine("100% %s %d as it is");
    engine->LogId(201, {"Brenmoor"});
    engine->LogWide(L"wide %ls \u00e9", L"caf\u00e9");
    engine.reset();
    const std::string log = WithoutStamps(LogBytes());
    const std::string body = log.substr(log.rfind("=\r\n\r\n") + 5);
    EXPECT_EQ(body,
              "[T] Starting removal...\r\n\r\n"
              "[T] Message Box:\r\none\r\ntwo\r\nthree\r\n\r\n"
              "[T] 50% of the files\r\n"
              "[T] 100% %s %d as it is\r\n"
              "[T] Brenmoor Setup\r\n"
              "[T] wide caf\xC3\xA9 \xC3\xA9\r\n");
}

TEST_F(InstallationLogTest, ReportFailureKeepsTheLastTenLines) {
    auto engine = Engine();
    for (int i = 1; i <= 11; ++i) {
        engine->Log("line %d", i);
    }
    engine->ReportFailure(9);
    EXPECT_EQ(engine->Completion().FailureCode(), 9);
    std::string expected;
    for (int i = 2; i <= 11; ++i) {
        expected += (i > 2 ? "\r\n" : "") + std::string("line ") + std::to_string(i);
    }
    EXPECT_EQ(engine->Completion().LastError(), expected);

    engine->ReportFailure(20);
    EXPECT_EQ(engine->Completion().FailureCode(), 1);
    engine->ReportFailure(0);
    EXPECT_EQ(engine->Completion().FailureCode(), 0);
    EXPECT_EQ(engine->Completion().LastError(), "");
}

TEST_F(InstallationLogTest, LogPathIsRecordedForTheReport) {
    auto engine = Engine();
    EXPECT_EQ(engine->Completion().LogPath(), "C:\\Windows\\Temp\\Setup.txt");
}

TEST_F(InstallationLogTest, WithoutALogFileNothingIsWrittenAndFailuresHaveNoText) {
    const std::string blocked = root.Dir() + "/no/such/folder/log.txt";
    testing::internal::CaptureStderr();
    auto engine = Engine("/log:" + blocked);
    const std::string complaint = testing::internal::GetCapturedStderr();
    EXPECT_NE(complaint.find(blocked), std::string::npos) << complaint;
    EXPECT_NE(complaint.find("The path was not found."), std::string::npos) << complaint;
    engine->Log("nowhere %d", 1);
    engine->LogId(201, {"x"});
    engine->LogWide(L"nowhere");
    EXPECT_TRUE(engine->RecentLines().empty());
    engine->ReportFailure(5);
    EXPECT_EQ(engine->Completion().FailureCode(), 5);
    EXPECT_EQ(engine->Completion().LastError(), "");
    EXPECT_EQ(engine->Completion().LogPath(), "");
    EXPECT_FALSE(std::filesystem::exists(blocked));
}

TEST_F(InstallationLogTest, ExistingLogIsReplaced) {
    { std::ofstream(root.DriveC() + "/Windows/Temp/Setup.txt") << std::string(5000, 'o'); }
    Engine().reset();
    const std::string log = LogBytes();
    EXPECT_EQ(log.find('o' + std::string(10, 'o')), std::string::npos);
    EXPECT_EQ(log.substr(0, 3), "\xEF\xBB\xBF");
}

// A log named in a folder everyone may write to (the shared temporary folder) may be a link laid
// there for a run with more rights: the run goes on without a log, and the file the link leads
// to keeps its content and mode. A device named as the log is written to and keeps its mode.
TEST_F(InstallationLogTest, LogThroughAPlantedLinkIsRefusedAndADeviceKeepsItsMode) {
    const std::string shared = root.Dir() + "/tmp";
    std::filesystem::create_directories(shared);
    chmod(shared.c_str(), 01777);
    const std::string precious = root.Dir() + "/precious.conf";
    { std::ofstream(precious) << "keep"; }
    chmod(precious.c_str(), 0644);
    std::filesystem::create_symlink(precious, shared + "/x.txt");

    testing::internal::CaptureStderr();
    auto engine = Engine("/log:" + shared + "/x.txt");
    const std::string complaint = testing::internal::GetCapturedStderr();
    EXPECT_NE(complaint.find("Access is denied."), std::string::npos) << complaint;
    engine->Log("a line");
    engine.reset();
    struct stat st {};
    ASSERT_EQ(stat(precious.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(ReadFile(precious), "keep");

    struct stat before {};
    ASSERT_EQ(stat("/dev/null", &before), 0);
    Engine("/log:/dev/null").reset();
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_EQ(st.st_mode, before.st_mode);

    // A log the run makes there is its owner's alone.
    Engine("/log:" + shared + "/new.txt").reset();
    ASSERT_EQ(stat((shared + "/new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
