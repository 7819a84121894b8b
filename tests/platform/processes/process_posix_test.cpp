// Processes from Windows command lines: finding the program, arguments, exit codes, waits,
// termination, console control events, inherited handles and reaping.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/command_line_split.h"
#include "platform/base/event.h"
#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/processes/process.h"
#include "tests/service_manager/demo_programs.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_sysroot.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Eventually;
using testing_support::ReadFile;

// The exit code the test expects from a process that Ctrl+Break ended.
constexpr std::uint32_t kControlCExit = 0xC000013A;

class ProcessTest : public testing::Test {
protected:
    ProcessTest() {
        fs::create_directories(root.DriveC() + "/Program Files/Probe Folder");
        // The probe records its arguments, its folder, its system root and its descriptors.
        // Written without the execute permission, as a download would be.
        probe =
            "#!/bin/sh\n"
            "{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; pwd; "
            "echo \"$MARNOCK_SYSROOT\"; ls /proc/$$/fd | tr '\\n' ' '; } > '" +
            Output() + "'\n";
        // The System32 probe exits 7 and the Windows probe 8, so the exit code shows which folder
        // the search chose.
        WriteProgram("Program Files/Probe Folder/probe.sh", 7);
        WriteProgram("Windows/System32/probe.exe", 7);
        WriteProgram("Windows/probe.exe", 8);
        // The exec turns the shell into sleep under the same process id, so a signal reaches sleep
        // itself and no shell is left waiting on a child.
        WriteProgram("Program Files/Probe Folder/long.sh", 0, "exec sleep 30\n");
        // data.bin exists but is not a program, so starting it must fail with a format error, not
        // with not-found.
        std::ofstream(root.DriveC() + "/Program Files/Probe Folder/data.bin") << "no program";
    }

    void WriteProgram(const std::string& relative, int exitCode, const std::string& body = "") {
        const std::string path = root.DriveC() + "/" + relative;
        // An empty body gives the probe followed by "exit N"; any other body gets just the shebang
        // line.
        std::ofstream(path) << (body.empty() ? probe + "exit " + std::to_string(exitCode) + "\n"
                                             : "#!/bin/sh\n" + body);
        // Mode 0644 removes the execute bit, so each program can run only if CreateProcess starts
        // it without that permission.
        chmod(path.c_str(), 0644);
    }
    // The output lies in the root's own folder, outside drive C, so no probe's program search can
    // find it.
    std::string Output() const { return root.Dir() + "/probe.txt"; }
    // The probe's lines: arguments, folder, system root, descriptors.
    std::vector<std::string> Recorded() const {
        // A missing output file gives an empty list, which the callers check before indexing.
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(Output()));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Runs a command line to its end; the exit code, or the last error with "error ".
    std::string Run(const std::string& commandLine, bool inherit = false,
                    const std::string& folder = "") {
        // Removing the old output first keeps one case from passing on the lines an earlier case
        // wrote.
        fs::remove(Output());
        platform::ProcessInformation info;
        if (!platform::CreateProcess({}, commandLine, inherit, 0, folder, {}, info)) {
            return "error " + std::to_string(platform::GetLastError());
        }
        // An EXPECT rather than an ASSERT, so a failed wait still reports the exit code.
        EXPECT_EQ(info.process.Wait(platform::kInfinite), platform::kWaitObject0);
        std::uint32_t code = 0;
        EXPECT_TRUE(info.process.GetExitCode(code));
        return std::to_string(code);
    }

    bool Start(const std::string& commandLine, platform::ProcessInformation& info,
               std::uint32_t flags = platform::kCreateNewProcessGroup) {
        // Starts without waiting. A new process group is the default so console control events can
        // be sent to the child's id.
        return platform::CreateProcess({}, commandLine, false, flags, {}, {}, info);
    }

    testing_support::TempSysroot root;
    std::string probe;
};

TEST_F(ProcessTest, FindsTheProgramAsWindowsDoesAndSplitsTheArguments) {
    const struct {
        const char* commandLine;
        const char* result;
        const char* arguments;
    } cases[] = {
        {"\"C:\\Program Files\\Probe Folder\\probe.sh\" one \"two words\"", "7",
         "[one][two words]"},
        // Unquoted with a blank: "C:\Program" is tried first, then the longer path.
        {"C:\\Program Files\\Probe Folder\\probe.sh one", "7", "[one]"},
        {"c:\\program files\\PROBE FOLDER\\Probe.SH", "7", ""},
        {"  probe one", "7", "[one]"},
        {"PROBE.EXE a\\\"b", "7", "[a\"b]"},
        {"\"C:\\Program Files\\Probe Folder\\missing.exe\"", "error 2", nullptr},
        {"C:\\Nowhere\\x.exe", "error 3", nullptr},
        {"\"C:\\Program Files\\Probe Folder\\probe.sh one", "error 2", nullptr},
        {"\"C:\\Program Files\\Probe Folder\\data.bin\"", "error 193", nullptr},
        {"no-such-program-anywhere", "error 2", nullptr},
        {"   ", "error 87", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine);
        EXPECT_EQ(Run(c.commandLine), c.result);
        // Cases that fail to start have no arguments to check, because no probe ran.
        if (c.arguments != nullptr) {
            ASSERT_FALSE(Recorded().empty());
            EXPECT_EQ(Recorded()[0], c.arguments);
        }
    }
}

TEST_F(ProcessTest, ProgramWithoutFolderIsLookedForInTheCurrentFolderThenSystem32ThenWindows) {
    EXPECT_EQ(Run("probe"), "7");  // System32 before C:\Windows
    fs::remove(root.DriveC() + "/Windows/System32/probe.exe");
    EXPECT_EQ(Run("probe"), "8");
    // A probe in the current folder must win over both system folders once that folder is made
    // current.
    WriteProgram("Program Files/Probe Folder/probe.exe", 9);
    ASSERT_TRUE(platform::SetCurrentDirectory("C:\\Program Files\\Probe Folder"));
    EXPECT_EQ(Run("probe"), "9");
    // The host's PATH comes last.
    EXPECT_FALSE(platform::FindProgram("sh").empty());
}

TEST_F(ProcessTest, ChildGetsItsFolderTheSystemRootAndOnlyTheHandlesItMayInherit) {
    // Not close-on-exec, and numbered above whatever the probe's shell opens itself.
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int inheritable = fcntl(devNull, F_DUPFD, 200);
    close(devNull);
    ASSERT_GE(inheritable, 200);
    // Blanks around the number keep 20 from matching 200. tr leaves a blank after each entry, and
    // a blank is added before the first.
    const std::string descriptor = " " + std::to_string(inheritable) + " ";
    const std::string command = "\"C:\\Program Files\\Probe Folder\\probe.sh\"";
    for (const bool inherit : {false, true}) {
        SCOPED_TRACE(inherit);
        ASSERT_EQ(Run(command, inherit, "C:\\Program Files\\Probe Folder"), "7");
        const auto lines = Recorded();
        // Four lines: the empty argument list, the working folder, MARNOCK_SYSROOT and the open
        // descriptors.
        ASSERT_EQ(lines.size(), 4u);
        // The Windows folder given to CreateProcess becomes the child's host working folder.
        EXPECT_EQ(lines[1], root.DriveC() + "/Program Files/Probe Folder");
        EXPECT_EQ(lines[2], root.Root());
        EXPECT_EQ((" " + lines[3]).find(descriptor) != std::string::npos, inherit) << lines[3];
    }
    close(inheritable);
}

TEST_F(ProcessTest, ExitCodesWhileRunningAfterTerminateAndAfterACrash) {
    platform::ProcessInformation info;
    ASSERT_TRUE(Start("\"C:\\Program Files\\Probe Folder\\long.sh\"", info));
    std::uint32_t code = 0;
    // Before the process ends, GetExitCode succeeds and reports kStillActive.
    ASSERT_TRUE(info.process.GetExitCode(code));
    EXPECT_EQ(code, platform::kStillActive);
    EXPECT_EQ(info.process.Wait(0), platform::kWaitTimeout);
    // Terminate sets the exit code to its argument. Once the process has ended, a second Terminate
    // fails with access-denied.
    ASSERT_TRUE(info.process.Terminate(258));
    EXPECT_EQ(info.process.Wait(platform::kInfinite), platform::kWaitObject0);
    ASSERT_TRUE(info.process.GetExitCode(code));
    EXPECT_EQ(code, 258u);
    EXPECT_FALSE(info.process.Terminate(1));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);

    // abort() ends a Windows program with 3.
    const std::string crash =
        platform::QuoteArgument(testing_support::BuiltProgram("demo/demo-service")) +
        " run --crash-on-start";
    EXPECT_EQ(Run(crash), "3");

    platform::ProcessHandle closed;
    // A default handle owns no process, so Wait fails with invalid-handle.
    EXPECT_EQ(closed.Wait(0), platform::kWaitFailed);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
}

TEST_F(ProcessTest, OnlyCtrlBreakReachesANewProcessGroup) {
    // Ctrl+C is disabled in a new process group: the call succeeds and the group goes on.
    platform::ProcessInformation info;
    ASSERT_TRUE(Start("\"C:\\Program Files\\Probe Folder\\long.sh\"", info));
    ASSERT_TRUE(platform::GenerateConsoleCtrlEvent(platform::kCtrlCEvent, info.processId));
    // 300 ms gives the ignored Ctrl+C time to act, if it were going to end the process.
    EXPECT_EQ(info.process.Wait(300), platform::kWaitTimeout);
    ASSERT_TRUE(platform::GenerateConsoleCtrlEvent(platform::kCtrlBreakEvent, info.processId));
    ASSERT_EQ(info.process.Wait(platform::kInfinite), platform::kWaitObject0);
    std::uint32_t code = 0;
    ASSERT_TRUE(info.process.GetExitCode(code));
    EXPECT_EQ(code, kControlCExit);
    platform::ProcessInformation sameGroup;
    // Flags 0 gives no new group, so the process's id names no group. Ctrl+C to it is refused and
    // it keeps running until it is terminated.
    ASSERT_TRUE(Start("\"C:\\Program Files\\Probe Folder\\long.sh\"", sameGroup, 0));
    EXPECT_FALSE(platform::GenerateConsoleCtrlEvent(platform::kCtrlCEvent, sameGroup.processId));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
    EXPECT_EQ(sameGroup.process.Wait(0), platform::kWaitTimeout);
    sameGroup.process.Terminate(1);
    // Group 0 would be this very process's console: refused.
    EXPECT_FALSE(platform::GenerateConsoleCtrlEvent(platform::kCtrlCEvent, 0));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
}

TEST_F(ProcessTest, ProcessesAreReapedWhenTheyEndAndOpenedAgainByIdWhileTheyRun) {
    // A process whose handle is closed at once still leaves no zombie behind.
    platform::ProcessInformation quick;
    // "probe" resolves to the System32 probe, which exits at once with 7.
    ASSERT_TRUE(Start("probe", quick));
    const std::uint32_t quickId = quick.processId;
    quick.process.Close();
    // The /proc entry disappears only once the process is reaped, so the check proves no zombie is
    // left after the handle is closed.
    EXPECT_TRUE(Eventually([quickId] { return !fs::exists("/proc/" + std::to_string(quickId)); }));
    platform::ProcessHandle gone;
    // Once the process is gone, its id cannot be opened and gives invalid-parameter.
    EXPECT_FALSE(platform::OpenProcess(quickId, gone));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);

    platform::ProcessInformation running;
    ASSERT_TRUE(Start("\"C:\\Program Files\\Probe Folder\\long.sh\"", running));
    const std::uint32_t id = running.processId;
    running.process.Close();
    platform::ProcessHandle opened;
    // A running process can be opened by id after its first handle was closed.
    ASSERT_TRUE(platform::OpenProcess(id, opened));
    EXPECT_EQ(opened.Id(), id);
    ASSERT_TRUE(opened.Terminate(0));
    EXPECT_EQ(opened.Wait(platform::kInfinite), platform::kWaitObject0);
    // The code starts at 1, so reading 0 proves the exit code came from Terminate(0).
    std::uint32_t code = 1;
    ASSERT_TRUE(opened.GetExitCode(code));
    EXPECT_EQ(code, 0u);
}

TEST_F(ProcessTest, AProcessThisOneDidNotStartCanBeWaitedForAndEndedButKeepsItsExitCode) {
    const pid_t other = fork();
    // The child waits for a signal, and _exit skips the atexit handlers and stdio flushing that
    // would otherwise run test-framework state copied into it.
    if (other == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(other, 0);
    platform::ProcessHandle handle;
    ASSERT_TRUE(platform::OpenProcess(static_cast<std::uint32_t>(other), handle));
    std::uint32_t code = 0;
    ASSERT_TRUE(handle.GetExitCode(code));
    EXPECT_EQ(code, platform::kStillActive);
    ASSERT_TRUE(handle.Terminate(5));
    EXPECT_EQ(handle.Wait(platform::kInfinite), platform::kWaitObject0);
    // After the process ends, the handle cannot report its exit code and gives access-denied,
    // because only the real parent can collect it.
    EXPECT_FALSE(handle.GetExitCode(code));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
    int status = 0;
    // waitpid still finds the child, so the handle's Wait did not reap it. WIFSIGNALED shows a
    // signal ended it, not an exit with code 5.
    EXPECT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFSIGNALED(status));
}

}  // namespace
