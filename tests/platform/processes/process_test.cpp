// Processes from Windows command lines on either system: arguments, working folder, exit codes,
// waits, termination, processes opened by id, a crash's end, and the identity of a run. The
// child is this test program started again with "--process-helper".
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/command_line_split.h"
#include "platform/base/event.h"
#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/processes/module_file.h"
#include "platform/processes/process.h"
#include "platform/processes/run_identity.h"
#include "tests/support/scratch.h"
#include "tests/support/wine.h"

#ifdef _WIN32
#include "platform/base/windows_win32.h"
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRecordedExit = 7;

// Wine's own differences from Windows are noted where a test meets them.
using testing_support::UnderWine;

// The helper's jobs: "record FILE ARGS..." writes its arguments ("[a][b]") and its current
// folder to FILE and exits with 7; "sleep" waits half a minute; "crash" crashes.
int RunHelper(const std::vector<std::string>& arguments) {
    const std::string& job = arguments[2];
    if (job == "record" && arguments.size() >= 4) {
        std::ofstream out(fs::u8path(platform::ToHostPath(arguments[3])));
        for (std::size_t i = 4; i < arguments.size(); ++i) {
            out << '[' << arguments[i] << ']';
        }
        out << '\n' << platform::GetCurrentDirectory() << '\n';
        return kRecordedExit;
    }
    if (job == "sleep") {
        std::this_thread::sleep_for(std::chrono::seconds(30));
        return 0;
    }
    if (job == "crash") {
        platform::CrashWithoutCoreFile();
    }
    return 100;
}

const int helperRun = [] {
    const auto arguments = platform::SplitCommandLine(platform::GetCommandLine());
    if (arguments.size() >= 3 && arguments[1] == "--process-helper") {
        std::_Exit(RunHelper(arguments));
    }
    return 0;
}();

// This program, quoted, followed by the helper's option and job.
std::string Helper(const std::string& job) {
    return platform::QuoteArgument(platform::GetModuleFileName()) + " --process-helper " + job;
}

class ProcessTest : public testing::Test {
protected:
    std::string Output() const { return platform::ToWindowsPath(scratch.Dir() + "/record.txt"); }

    std::vector<std::string> Recorded() const {
        std::vector<std::string> lines;
        std::ifstream in(fs::u8path(scratch.Dir() + "/record.txt"));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Runs a command line to its end: the exit code, or the last error after "error ".
    std::string Run(const std::string& applicationName, const std::string& commandLine,
                    const std::string& folder = "") {
        platform::ProcessInformation info;
        if (!platform::CreateProcess(applicationName, commandLine, false, 0, folder, {}, info)) {
            return "error " + std::to_string(platform::GetLastError());
        }
        EXPECT_EQ(info.process.Id(), info.processId);
        EXPECT_EQ(info.process.Wait(platform::kInfinite), platform::kWaitObject0);
        std::uint32_t code = 0;
        EXPECT_TRUE(info.process.GetExitCode(code));
        return std::to_string(code);
    }

    testing_support::Scratch scratch;
};

TEST_F(ProcessTest, TheChildGetsItsArgumentsAsTheCommandLineQuotesThem) {
    const struct {
        const char* arguments;
        const char* recorded;
    } cases[] = {
        {"one \"two words\" three", "[one][two words][three]"},
        {"a\\\"b \"c\\\\\" \"\"", "[a\"b][c\\][]"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        fs::remove(fs::u8path(scratch.Dir() + "/record.txt"));
        const std::string commandLine =
            Helper("record " + platform::QuoteArgument(Output()) + " " + c.arguments);
        EXPECT_EQ(Run({}, commandLine), std::to_string(kRecordedExit));
        const auto lines = Recorded();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.recorded);
    }
}

TEST_F(ProcessTest, TheChildWorksInTheFolderItIsGivenElseInItsParentsFolder) {
    const std::string folder = platform::ToWindowsPath(scratch.Dir());
    const std::string commandLine = Helper("record " + platform::QuoteArgument(Output()));
    for (const bool given : {true, false}) {
        SCOPED_TRACE(given);
        ASSERT_EQ(Run({}, commandLine, given ? folder : ""), std::to_string(kRecordedExit));
        const auto lines = Recorded();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], given ? folder : platform::GetCurrentDirectory());
    }
}

TEST_F(ProcessTest, AnApplicationNameIsTheProgramWhateverTheCommandLineSays) {
    const std::string commandLine =
        "\"not the program\" --process-helper record " + platform::QuoteArgument(Output()) + " x";
    EXPECT_EQ(Run(platform::GetModuleFileName(), commandLine), std::to_string(kRecordedExit));
    ASSERT_FALSE(Recorded().empty());
    EXPECT_EQ(Recorded()[0], "[x]");
}

TEST_F(ProcessTest, EachProgramThatCannotStartHasItsWindowsError) {
    const std::string folder = platform::ToWindowsPath(scratch.Dir());
    std::ofstream(fs::u8path(scratch.Dir() + "/data.exe")) << "no program at all";
    const struct {
        std::string commandLine;
        std::uint32_t error;
    } cases[] = {
        {"\"" + folder + "\\missing.exe\"", platform::kErrorFileNotFound},
        {"\"" + folder + "\\no folder\\missing.exe\" a", platform::kErrorPathNotFound},
        {"\"" + folder + "\\data.exe\"", platform::kErrorBadExeFormat},
        {"no-such-program-anywhere-" + scratch.Id(), platform::kErrorFileNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine);
        // Wine looks for the program file itself and reports a missing folder as a missing
        // file, where Windows' own open of the path says the path is not found.
        const std::uint32_t error = UnderWine() && c.error == platform::kErrorPathNotFound
                                        ? platform::kErrorFileNotFound
                                        : c.error;
        EXPECT_EQ(Run({}, c.commandLine), "error " + std::to_string(error));
    }
}

TEST_F(ProcessTest, ExitCodesWhileRunningAfterTerminateAndAfterACrash) {
    platform::ProcessInformation info;
    ASSERT_TRUE(platform::CreateProcess({}, Helper("sleep"), false, 0, {}, {}, info));
    std::uint32_t code = 0;
    ASSERT_TRUE(info.process.GetExitCode(code));
    EXPECT_EQ(code, platform::kStillActive);
    EXPECT_EQ(info.process.Wait(0), platform::kWaitTimeout);
    ASSERT_TRUE(info.process.Terminate(258));
    EXPECT_EQ(info.process.Wait(platform::kInfinite), platform::kWaitObject0);
    ASSERT_TRUE(info.process.GetExitCode(code));
    EXPECT_EQ(code, 258u);
    EXPECT_FALSE(info.process.Terminate(1));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);

    // A crash ends the program as abort() would: with 3.
    EXPECT_EQ(Run({}, Helper("crash")), "3");

    platform::ProcessHandle closed;
    EXPECT_EQ(closed.Wait(0), platform::kWaitFailed);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
    EXPECT_FALSE(closed.GetExitCode(code));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
}

// An ended process stays an object while any handle to it is open anywhere (Windows' own
// processes hold some), so that opening it by id afterwards fails is Linux's alone and tested
// there.
TEST_F(ProcessTest, AChildIsOpenedAgainByIdWhileItRuns) {
    platform::ProcessInformation running;
    ASSERT_TRUE(platform::CreateProcess({}, Helper("sleep"), false, 0, {}, {}, running));
    const std::uint32_t id = running.processId;
    platform::ProcessHandle opened;
    ASSERT_TRUE(platform::OpenProcess(id, opened));
    EXPECT_EQ(opened.Id(), id);
    ASSERT_TRUE(opened.Terminate(0));
    EXPECT_EQ(opened.Wait(platform::kInfinite), platform::kWaitObject0);
    EXPECT_EQ(running.process.Wait(platform::kInfinite), platform::kWaitObject0);
    std::uint32_t code = 1;
    ASSERT_TRUE(running.process.GetExitCode(code));
    EXPECT_EQ(code, 0u);

    // No process has id 0 that may be opened.
    platform::ProcessHandle none;
    EXPECT_FALSE(platform::OpenProcess(0, none));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
    EXPECT_FALSE(none.IsValid());
}

TEST(RunIdentity, AProcessRunIsAliveWhileItRunsAndOnlyWithItsOwnStartAndBoot) {
    const platform::RunIdentity self = platform::CurrentRun();
    EXPECT_EQ(self.processId, platform::GetCurrentProcessId());
    EXPECT_NE(self.startTicks, 0u);
    EXPECT_FALSE(self.bootId.empty());
    EXPECT_TRUE(platform::IsRunAlive(self));

    platform::RunIdentity otherStart = self;
    otherStart.startTicks += 1;
    platform::RunIdentity otherBoot = self;
    otherBoot.bootId += "0";
    EXPECT_FALSE(platform::IsRunAlive(otherStart));
    EXPECT_FALSE(platform::IsRunAlive(otherBoot));
    EXPECT_FALSE(platform::IsRunAlive(platform::RunIdentity{}));

    // A child's run while it lives, and not once it has ended.
    platform::ProcessInformation info;
    ASSERT_TRUE(platform::CreateProcess({}, Helper("sleep"), false, 0, {}, {}, info));
    ASSERT_TRUE(info.process.Terminate(0));
    ASSERT_EQ(info.process.Wait(platform::kInfinite), platform::kWaitObject0);
    platform::RunIdentity ended = self;
    ended.processId = info.processId;
    EXPECT_FALSE(platform::IsRunAlive(ended));
}

void FunctionOfThisProgram() {}

TEST(ModuleFile, AnAddressOfThisProgramNamesItsFileAndAnyOtherAddressNothing) {
    EXPECT_EQ(platform::GetModuleFileNameOf(reinterpret_cast<const void*>(&FunctionOfThisProgram)),
              platform::GetModuleFileName());
    int onTheStack = 0;
    EXPECT_EQ(platform::GetModuleFileNameOf(&onTheStack), "");
}

}  // namespace
