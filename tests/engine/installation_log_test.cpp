// The installation log's bytes, its last lines and the failures recorded from them, on both
// systems: each test names a log of its own corner with /log:.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "engine/installer.h"
#include "platform/base/last_error.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::ReadFile;
using testing_support::Scratch;

// Each test has its own Scratch folder, so the log named there with /log: belongs to that test
// alone.
class InstallationLogTest : public ::testing::Test {
protected:
    // An engine whose log is the test's own unless the arguments name another.
    std::unique_ptr<CInstaller> Engine(std::string arguments = "") {
        // The test's own log goes first only when the caller names no /log: option, so a test that
        // passes another /log: gets exactly that path.
        if (arguments.find("/log:") == std::string::npos) {
            arguments = Quoted("/log:" + LogPath()) + " " + arguments;
        }
        const std::string program = "C:\\Setup.exe";
        return std::make_unique<CInstaller>(ProcessIdentity{"Setup.exe " + arguments, program});
    }
    // One argument, whatever spaces the test's folder has.
    static std::string Quoted(const std::string& argument) { return "\"" + argument + "\""; }
    std::string LogPath() const { return root.Dir() + "/Setup.txt"; }
    std::string LogBytes() const { return ReadFile(LogPath()); }

    Scratch root;
};

// The log without its time stamps, which change from run to run.
std::string WithoutStamps(const std::string& log) {
    // Each "[hh:mm:ss] " stamp becomes "[T] ", so "[12:03:59] line" compares as "[T] line".
    return std::regex_replace(log, std::regex(R"(\[\d\d:\d\d:\d\d\] )"), "[T] ");
}

TEST_F(InstallationLogTest, StartsWithByteOrderMarkAndHeader) {
    // Destroying the engine ends the run, and only after that is the log read back.
    Engine().reset();
    const std::string log = LogBytes();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.substr(0, 3), "\xEF\xBB\xBF");
    // After the byte order mark, the header is a row of 49 '=', a blank line, the start date as
    // weekday, month, day and year, then a row of 60 '='. Every break is CRLF.
    const std::string header = WithoutStamps(log.substr(3));
    EXPECT_TRUE(std::regex_match(
        header, std::regex("\\[T\\] ={49}\r\n\r\nInstallation started on \\w+, \\w+ \\d{1,2}, "
                           "\\d{4}\r\n\r\n={60}\r\n\r\n")))
        << header;
}

TEST_F(InstallationLogTest, EveryLineBreakBecomesCrLf) {
    auto engine = Engine();
    engine->Log("Starting removal...\n");
    // The argument's own "\r\n" and its lone "\r" are each expected to come out as one CRLF. A
    // trailing "\n" in the format adds a blank line after the entry.
    engine->Log("Message Box:\n%s\n", "one\r\ntwo\rthree");
    engine->Log("%d%% of %s", 50, "the files");
    // WriteLogLine is expected to write its text literally, so "%s" and "%d" stay as written,
    // unlike Log, which formats "%d%%" as "50%".
    engine->WriteLogLine("100% %s %d as it is");
    engine->LogId(201, {"Brenmoor"});
    // The wide text is expected in UTF-8, with é as the two bytes C3 A9.
    engine->LogWide(L"wide %ls \u00e9", L"caf\u00e9");
    engine.reset();
    const std::string log = WithoutStamps(LogBytes());
    // The body starts 5 characters past the last "=\r\n\r\n", which is just after the header's
    // closing row and its blank line.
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

    // As in the completion record, a code above 16 is stored as 1, and code 0 clears the text.
    engine->ReportFailure(20);
    EXPECT_EQ(engine->Completion().FailureCode(), 1);
    engine->ReportFailure(0);
    EXPECT_EQ(engine->Completion().FailureCode(), 0);
    EXPECT_EQ(engine->Completion().LastError(), "");
}

TEST_F(InstallationLogTest, LogPathIsRecordedForTheReport) {
    auto engine = Engine();
    EXPECT_EQ(engine->Completion().LogPath(), LogPath());
}

TEST_F(InstallationLogTest, WithoutALogFileNothingIsWrittenAndFailuresHaveNoText) {
    // The parent folders do not exist, so the log cannot be opened. The engine is expected to
    // print the path and the system's path-not-found text, then run on without a log.
    const std::string blocked = root.Dir() + "/no/such/folder/log.txt";
    testing::internal::CaptureStderr();
    auto engine = Engine(Quoted("/log:" + blocked));
    const std::string complaint = testing::internal::GetCapturedStderr();
    EXPECT_NE(complaint.find(blocked), std::string::npos) << complaint;
    EXPECT_NE(complaint.find(platform::SystemErrorText(platform::kErrorPathNotFound)),
              std::string::npos)
        << complaint;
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
    { std::ofstream(LogPath(), std::ios::binary) << std::string(5000, 'o'); }
    Engine().reset();
    const std::string log = LogBytes();
    EXPECT_EQ(log.find('o' + std::string(10, 'o')), std::string::npos);
    EXPECT_EQ(log.substr(0, 3), "\xEF\xBB\xBF");
}

}  // namespace
