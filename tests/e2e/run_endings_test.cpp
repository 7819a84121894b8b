// How console runs end, with the real programs: the exit status tells the truth, a closed output
// or an interrupt never leaves a half-installed machine, one run at a time, a log that another
// run cannot cut short, no secret in the log, and a relative system root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/base/named_lock.h"
#include "platform/files/file.h"
#include "tests/support/run_program.h"
#include "tests/support/setup_server.h"
#include "tests/support/snapshot.h"
#include "tests/support/temp_sysroot.h"

namespace {

using namespace testing_support;

// Paths of the two built programs. They are computed once when the test binary starts and shared
// by every test here.
const std::string kSetup = BuiltProgram("app/marnock-setup");
const std::string kRemove = BuiltProgram("tools/console-remove/marnock-console-remove");

// Each test gets a fresh root and a setup server for it. media/app.exe is created as the file that
// CopyApp's steps read.
class RunEndings : public ::testing::Test {
protected:
    RunEndings() : server(root.Dir()) {
        EXPECT_TRUE(server.Started()) << server.Output();
        EXPECT_TRUE(server.WriteDeploymentSettings());
        // The media folder sits in the root's host folder rather than under drive C, and the copy
        // action names it by its host path.
        std::filesystem::create_directories(root.Dir() + "/media");
        std::ofstream(root.Dir() + "/media/app.exe") << "the payment program";
    }

    // Wraps an Init action list in a setup configuration that has no terminal section. So any step
    // that needs the terminal's configuration, such as extractconfig, has nothing to work on.
    std::string Config(const std::string& init) {
        return "<Setup><Installer version=\"2\"><ProductName>Brenmoor EFTPOS</ProductName>"
               "<Version>4.2.0</Version><ProductKey>BrenmoorEftpos</ProductKey>"
               "<InstallDir>%ProgramFiles%\\BrenmoorEftpos</InstallDir><Init>" +
               init + "</Init></Installer></Setup>";
    }
    // A copyfile from the host media file into the install folder. Tests put it first so that a
    // rollback has a real file to undo.
    std::string CopyApp() {
        return "<Action type=\"copyfile\"><SourcePath>" + root.Dir() +
               "/media/app.exe</SourcePath><DestPath>%InstallDir%\\app.exe</DestPath></Action>";
    }
    std::string LogPath() const { return root.Dir() + "/setup-log.txt"; }
    std::string Log() const { return ReadFile(LogPath()); }
    // Defaults to the setup program. The lock test passes the remove tool in as well.
    ProgramResult Run(const std::string& program = kSetup) {
        return RunProgram(program, {"/silent", "/log:" + LogPath()},
                          {"MARNOCK_SYSROOT=" + root.Root()});
    }
    // Starts a run in the background; its output goes to a file.
    pid_t Start() {
        // The command goes through /usr/bin/env so that MARNOCK_SYSROOT is set for the child
        // alone. The returned pid is what kill and ExitStatusOf use.
        return StartBackground({"/usr/bin/env", "MARNOCK_SYSROOT=" + root.Root(), kSetup, "/silent",
                                "/log:" + LogPath()},
                               root.Dir() + "/out.txt");
    }
    // Rereads the whole log every 50 ms, up to 600 times, which is about 30 seconds, and returns
    // false if the text never appears.
    bool WaitForLog(const std::string& text) {
        for (int i = 0; i < 600; ++i) {
            if (Log().find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Blocks until the child ends. A normal exit gives its status, 0 to 255. A death by signal
    // gives the negated signal number, for example -2 for SIGINT. The two can therefore never be
    // mistaken for each other.
    static int ExitStatusOf(pid_t child) {
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

    TempSysroot root;
    SetupServer server;
};

TEST_F(RunEndings, RunThatFailsWithoutAFailureCodeSaysSoAndExitsNonZero) {
    // The terminal's configuration is missing: the step fails without recording a code.
    server.PutSetupConfig("", "setup",
                          Config(CopyApp() + "<Action type=\"extractconfig\"></Action>"));
    const auto before = Snapshot::Take(root);
    const auto run = Run();
    EXPECT_EQ(run.exitCode, 30) << run.out << Log();
    EXPECT_NE(run.out.find("installation was aborted."), std::string::npos) << run.out;
    // "installed" is searched as a plain substring, so any success line that uses the word fails
    // the test. The abort line's "installation" does not contain it.
    EXPECT_EQ(run.out.find("installed"), std::string::npos) << run.out;
    const auto after = Snapshot::Take(root);
    // The copied app.exe must have been rolled back, leaving the root identical to its snapshot.
    EXPECT_TRUE(before == after) << before.Difference(after);
    ASSERT_EQ(server.Reports().size(), 1u);
    EXPECT_EQ(server.Reports()[0].fields["success"], "0");
}

TEST_F(RunEndings, ClosedOutputNeitherKillsTheRunNorStopsItsReport) {
    server.PutSetupConfig("", "setup", Config(CopyApp()));
    // The reader of standard output goes away at once, as "| head -0" does.
    const std::string status = root.Dir() + "/status.txt";
    // $0, $1 and $2 are the arguments after the -c script. setup is piped into true, which exits
    // at once and closes the pipe's read end. PIPESTATUS[0] is setup's own status; the pipeline's
    // status would be true's.
    const auto run =
        RunProgram("/bin/bash",
                   {"-c", "\"$0\" /silent \"/log:$1\" | true; echo ${PIPESTATUS[0]} >\"$2\"",
                    kSetup, LogPath(), status},
                   {"MARNOCK_SYSROOT=" + root.Root()});
    // Status 0 means that writing to the closed pipe ended neither the run nor its install. A
    // death by SIGPIPE would leave a different value in the file.
    EXPECT_EQ(ReadFile(status), "0\n") << run.err << Log();
    EXPECT_TRUE(std::filesystem::exists(root.DriveC() + "/Program Files/BrenmoorEftpos/app.exe"));
    ASSERT_EQ(server.Reports().size(), 1u);
    EXPECT_EQ(server.Reports()[0].fields["success"], "1");
}

TEST_F(RunEndings, FileSizeLimitFailsTheCopyInsteadOfKillingTheRun) {
    // A copy past the limit fails with its message and rolls back; nothing half-written stays.
    std::ofstream(root.Dir() + "/media/big.exe") << std::string(256 * 1024, 'x');
    server.PutSetupConfig(
        "", "setup",
        Config(CopyApp() + "<Action type=\"copyfile\"><SourcePath>" + root.Dir() +
               "/media/big.exe</SourcePath><DestPath>%InstallDir%\\big.exe</DestPath></Action>"));
    const auto before = Snapshot::Take(root);
    const std::string status = root.Dir() + "/status.txt";
    // echo $? records setup's status, which is written to a file because the test's own RunProgram
    // sees bash's status instead.
    const auto run = RunProgram("/bin/bash",
                                {"-c", "ulimit -f 64; \"$0\" /silent \"/log:$1\"; echo $? >\"$2\"",
                                 kSetup, LogPath(), status},
                                {"MARNOCK_SYSROOT=" + root.Root()});
    // Status 9 and the message that names big.exe show the oversize write was handled as a failed
    // copy, not a killed process.
    EXPECT_EQ(ReadFile(status), "9\n") << run.out << run.err;
    EXPECT_NE(run.out.find("Setup was unable to copy \"big.exe\""), std::string::npos) << run.out;
    const auto after = Snapshot::Take(root);
    EXPECT_TRUE(before == after) << before.Difference(after);
    ASSERT_EQ(server.Reports().size(), 1u);
    EXPECT_EQ(server.Reports()[0].fields["success"], "0");
}

TEST_F(RunEndings, InterruptRollsTheInstallationBackAndReportsIt) {
    // All three signals run in the same root and against the same server. Reports therefore
    // accumulate across iterations, which is why the count is taken afresh in each pass.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        // The program runs long enough for the signal to arrive while the list runs.
        server.PutSetupConfig("", "setup",
                              Config(CopyApp() +
                                     "<Action type=\"runprogram\"><CommandLine>Z:\\bin\\sleep 2"
                                     "</CommandLine></Action>" +
                                     CopyApp()));
        const auto before = Snapshot::Take(root);
        const std::size_t reports = server.Reports().size();
        // The log is deleted so that WaitForLog cannot match the sleep line left by the previous
        // iteration.
        std::filesystem::remove(LogPath());
        const pid_t run = Start();
        // The sleep's command line appearing in the log shows that the runprogram step has begun.
        // The first copy is done and the second has not started, so the signal lands in the middle
        // of the list.
        ASSERT_TRUE(WaitForLog("Z:\\bin\\sleep 2")) << Log();
        kill(run, sig);
        // 31 arrives as a normal exit status, not a negated signal number. So the program caught
        // each signal and ended on its own after rolling back.
        EXPECT_EQ(ExitStatusOf(run), 31) << ReadFile(root.Dir() + "/out.txt") << Log();
        EXPECT_NE(Log().find("Starting rollback..."), std::string::npos);
        const auto after = Snapshot::Take(root);
        // The first app.exe copy is undone, and the root matches the snapshot taken for this
        // iteration.
        EXPECT_TRUE(before == after) << before.Difference(after);
        ASSERT_EQ(server.Reports().size(), reports + 1);
        EXPECT_EQ(server.Reports().back().fields["success"], "0");
    }
}

TEST_F(RunEndings, SecondRunWhileTheLockIsHeldChangesNothing) {
    server.PutSetupConfig("", "setup", Config(CopyApp()));
    // The test takes the named lock itself, so both programs find it already held.
    const auto lock = platform::NamedLock::Create("Global\\MarnockSingleLock");
    ASSERT_TRUE(lock);
    // kAcquired is required, so this process owns the lock for the whole loop.
    ASSERT_EQ(lock->TryAcquire(), platform::NamedLock::WaitResult::kAcquired);
    const auto before = Snapshot::Take(root);
    for (const std::string& program : {kSetup, kRemove}) {
        SCOPED_TRACE(program);
        const auto run = Run(program);
        // Both programs must exit 32 and print the one-at-a-time message.
        EXPECT_EQ(run.exitCode, 32) << run.out << run.err;
        EXPECT_NE(run.out.find("Only one Brenmoor product may be installed/removed at a time."),
                  std::string::npos)
            << run.out;
    }
    const auto after = Snapshot::Take(root);
    // The root is unchanged, and no report reached the server from either program.
    EXPECT_TRUE(before == after) << before.Difference(after);
    EXPECT_TRUE(server.Reports().empty());
    lock->Release();
}

TEST_F(RunEndings, LogThatAnotherRunWritesIsNeverCutShort) {
    server.PutSetupConfig("", "setup", Config(CopyApp()));
    // Another run's log, open for writing and shared for reading only.
    platform::File other;
    // kCreateAlways creates or empties the file before the first line goes in. kShareRead lets
    // other opens read it but not write to it.
    ASSERT_TRUE(other.Open(LogPath(), platform::kAccessWrite, platform::Creation::kCreateAlways,
                           platform::kShareRead));
    ASSERT_TRUE(other.Write(std::string_view("the first run's lines\r\n")));
    const auto run = Run();
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // Setup reports on standard error that the log cannot be created, yet still exits 0.
    EXPECT_NE(run.err.find("cannot be created"), std::string::npos) << run.err;
    // The file must hold exactly the other run's line, so setup neither truncated it nor appended
    // to it.
    EXPECT_EQ(Log(), "the first run's lines\r\n");
}

TEST_F(RunEndings, AccessKeyIsMaskedAndTheLogIsTheOwnersOnly) {
    server.PutSetupConfig(
        "", "setup",
        Config("<Action type=\"downloadfile\"><SourceUri>" +
               server.Url("/mkmi/eftpos/eftpos.aspx?app=payload&amp;key=S3CR3TKEY") +
               "</SourceUri><DestPath>%InstallDir%\\payload.bin</DestPath></Action>"));
    server.PutSetupConfig("", "payload", "downloaded bytes");
    // There is no /log option, so the log goes to the default file under drive C's Windows\Temp,
    // which is the path checked below.
    const auto run = RunProgram(kSetup, {"/silent"}, {"MARNOCK_SYSROOT=" + root.Root()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string log = root.DriveC() + "/Windows/Temp/marnock-setup.txt";
    const std::string text = ReadFile(log);
    // The masked form may appear in either the log or the console output. The clear key is checked
    // in each of them separately.
    EXPECT_NE((text + run.out).find("key=****"), std::string::npos) << text << run.out;
    EXPECT_EQ(text.find("S3CR3TKEY"), std::string::npos) << text;
    EXPECT_EQ(run.out.find("S3CR3TKEY"), std::string::npos) << run.out;
    struct stat st {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    // The mode bits are masked with 0777 and compared exactly: 0600 for the log and 0700 for its
    // folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((root.DriveC() + "/Windows/Temp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // No download is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(root.DriveC() + "/Windows/Temp")) {
        // rfind with position 0 returns 0 only when the name starts with MK_, so no entry in the
        // folder may begin with that prefix after the run.
        EXPECT_NE(entry.path().filename().string().rfind("MK_", 0), 0u) << entry.path();
    }
}

TEST_F(RunEndings, RelativeSystemRootIsTakenFromWhereTheRunStarted) {
    server.PutSetupConfig("", "setup", Config(CopyApp()));
    const std::string status = root.Dir() + "/status.txt";
    // bash changes into the root's host folder and then starts setup with the relative
    // MARNOCK_SYSROOT=sysroot. $0 to $3 are the arguments after the script.
    const auto run = RunProgram("/bin/bash",
                                {"-c", "cd \"$1\" && \"$0\" /silent \"/log:$2\"; echo $? >\"$3\"",
                                 kSetup, root.Dir(), LogPath(), status},
                                {"MARNOCK_SYSROOT=sysroot"});
    EXPECT_EQ(ReadFile(status), "0\n") << run.out << run.err << Log();
    // This file exists only if "sysroot", resolved against the folder the run started in, is the
    // fixture's root.
    EXPECT_TRUE(std::filesystem::exists(root.DriveC() + "/Program Files/BrenmoorEftpos/app.exe"));
}

TEST(ProgramVersions, EveryProgramAnswersVersion) {
    const struct {
        const char* path;
        const char* name;
    } programs[] = {
        {"app/marnock-setup", "marnock-setup"},
        {"tools/console-remove/marnock-console-remove", "marnock-console-remove"},
        {"tools/sysroot", "sysroot"},
        {"tools/setup-server/setup-server", "setup-server"},
        {"tools/pinpad-sim/pinpad-sim", "pinpad-sim"},
        {"demo/demo-service", "demo-service"},
        {"demo/demo-driver-setup", "demo-driver-setup"},
        {"tools/sysinfo/marnock-sysinfo", "marnock-sysinfo"},
        {"tools/window-shot/window-shot", "window-shot"},
    };
    for (const auto& program : programs) {
        SCOPED_TRACE(program.name);
        const auto run = RunProgram(BuiltProgram(program.path), {"--version"});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, std::string(program.name) + " 1.2.6.0\n");
    }
}

}  // namespace
