// The whole console installation with a simulated pinpad and the real web service: install,
// re-install, remove, and a failure after the terminal's configuration was loaded.
#include <gtest/gtest.h>
#include <filesystem>

#include "platform/registry/registry.h"
#include "tests/support/pinpad_sim.h"
#include "tests/support/run_program.h"
#include "tests/support/setup_server.h"
#include "tests/support/snapshot.h"
#include "tests/support/temp_sysroot.h"

namespace {

using namespace testing_support;

// The serial the simulated pinpad answers with. The terminal configuration is published under it,
// the install log must name it, and every report in both tests must carry it.
constexpr const char* kSerial = "31415926";

// Each test gets a fresh system root, a setup server serving from that root's folder, and a pinpad
// simulator attached to the root. The member order below matters: root is declared first, so it is
// built before server and pinpad, which both take it in their constructors.
class PinpadInstall : public ::testing::Test {
protected:
    // The arguments 2 and "framed-h" go to the simulator unchanged. The start checks use EXPECT
    // rather than ASSERT because gtest's ASSERT cannot be used in a constructor.
    PinpadInstall() : server(root.Dir()), pinpad(root, 2, "framed-h", kSerial) {
        EXPECT_TRUE(server.Started());
        EXPECT_TRUE(server.WriteDeploymentSettings());
        EXPECT_TRUE(pinpad.Started());
        const std::string media = DemoMedia();
        // The Init list has a single executeconfig action. Its URL carries the %serialNo% and
        // %accessKey% placeholders, so the terminal's configuration is fetched only after the
        // pinpad has been found. The fetched file lands as terminal.xml in the install folder,
        // which is why the failure test expects that file to survive. The DemoMedia folder becomes
        // %SourcePath%, from which the terminal's copyfile reads demo-service. &amp; is the XML
        // escape for the query's ampersand.
        server.PutSetupConfig(
            "", "setup",
            "<Installer version=\"2\"><ProductName>Brenmoor EFTPOS</ProductName>"
            "<ProductKey>BrenmoorEftpos</ProductKey><SourcePath>" +
                media +
                "</SourcePath><InstallDir>%ProgramFiles%\\BrenmoorEftpos</InstallDir><Init>"
                "<Action type=\"executeconfig\"><SourceUri>" +
                server.Url("/mkmi/eftpos/terminal.aspx?serial=%serialNo%&amp;key=%accessKey%") +
                "</SourceUri><DestPath>%InstallDir%\\terminal.xml</DestPath>"
                "<StopService>MarnockDemo</StopService></Action></Init></Installer>");
    }
    // Stops the demo service through the sysroot tool's sc command in this test's root, so that a
    // service one test started is not left running.
    ~PinpadInstall() override {
        RunProgram(BuiltProgram("tools/sysroot"), {"sc", "stop", "MarnockDemo"},
                   {"MARNOCK_SYSROOT=" + root.Root()});
    }

    // Publishes the terminal's configuration under kSerial, with the access key later checked in
    // the first report. The Install list copies, installs and starts the service, extracts the pos
    // section into pos.xml as named in FileSections, and adds an add/remove entry. extraInstall
    // comes after all of these, so an added step fails only once the service is already running.
    // The Remove list undoes the same steps.
    void Terminal(const std::string& extraInstall) {
        server.PutTerminalConfig(
            kSerial,
            "<ConfigFile version=\"2\"><Config app=\"setup\"><Install>"
            "<Action type=\"copyfile\"><SourcePath>%SourcePath%\\demo-service</SourcePath>"
            "<DestPath>%InstallDir%\\demo-service</DestPath></Action>"
            "<Action type=\"installservice\"><Service>MarnockDemo</Service>"
            "<LocalPath>%InstallDir%\\demo-service</LocalPath></Action>"
            "<Action type=\"startservice\"><Service>MarnockDemo</Service></Action>"
            "<Action type=\"extractconfig\"></Action>"
            "<Action type=\"createaddremoveentry\"><UninstCmd>x</UninstCmd></Action>" +
                extraInstall +
                "</Install><Remove>"
                "<Action type=\"stopservice\"><Service>MarnockDemo</Service></Action>"
                "<Action type=\"removeservice\"><Service>MarnockDemo</Service></Action>"
                "<Action type=\"deletefile\"><LocalPath>%InstallDir%\\*</LocalPath></Action>"
                "<Action type=\"deleteaddremoveentry\"></Action>"
                "</Remove></Config>"
                "<Config app=\"pos\"><Terminal>31415926</Terminal></Config>"
                "<FileSections><Section><App>pos</App><File>%InstallDir%\\pos.xml</File>"
                "</Section></FileSections></ConfigFile>",
            "7777777777777777");
    }

    // Runs a built program silently, with its log at one fixed path in the root's folder and the
    // system root given through the environment. Every run in a test uses the same log path.
    ProgramResult Run(const std::string& program) {
        return RunProgram(BuiltProgram(program), {"/silent", "/log:" + root.Dir() + "/log.txt"},
                          {"MARNOCK_SYSROOT=" + root.Root()});
    }
    std::string Log() { return ReadFile(root.Dir() + "/log.txt"); }
    // Returns only the standard output of the sysroot tool's sc query. The tests search it for
    // RUNNING or for a code.
    std::string ServiceState() {
        return RunProgram(BuiltProgram("tools/sysroot"), {"sc", "query", "MarnockDemo"},
                          {"MARNOCK_SYSROOT=" + root.Root()})
            .out;
    }

    TempSysroot root;
    SetupServer server;
    PinpadSim pinpad;
};

// Three runs in one root: an install, a second setup run that the log must show as a
// re-installation, and a removal. The server's reports accumulate across the runs.
TEST_F(PinpadInstall, InstallsReinstallsAndRemoves) {
    Terminal("");
    auto run = Run("app/marnock-setup");
    // On failure the log is streamed into the test output, so the cause of a non-zero exit is
    // visible.
    ASSERT_EQ(run.exitCode, 0) << Log();
    EXPECT_NE(Log().find("Pinpad successfully located. Serial number is 31415926."),
              std::string::npos);
    // %ProgramFiles% maps under the root's drive C, so this host folder is what %InstallDir%
    // became.
    const std::string dir = root.DriveC() + "/Program Files/BrenmoorEftpos";
    // pos.xml must hold the children of the pos Config section, wrapped in an xml element that
    // carries the app attribute and ends in CRLF.
    EXPECT_EQ(ReadFile(dir + "/pos.xml"),
              "<xml app=\"pos\"><Terminal>31415926</Terminal>\r\n</xml>");
    EXPECT_TRUE(std::filesystem::exists(dir + "/terminal.xml"));
    // Neither configuration shown here names RESETSLOT.TXT. The test still requires setup to leave
    // it in the install folder.
    EXPECT_TRUE(std::filesystem::exists(dir + "/RESETSLOT.TXT"));
    EXPECT_NE(ServiceState().find("RUNNING"), std::string::npos) << ServiceState();
    // Exactly one report after the first run. It carries the pinpad's serial and the access key
    // that Terminal() published.
    auto reports = server.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fields["reco"], "S0");
    EXPECT_EQ(reports[0].fields["serialNo"], kSerial);
    EXPECT_EQ(reports[0].fields["accessKey"], "7777777777777777");

    run = Run("app/marnock-setup");
    ASSERT_EQ(run.exitCode, 0) << Log();
    // Any one of these log lines could be left over from the first run's log. Whether each run
    // rewrites the file cannot be seen from here.
    EXPECT_NE(Log().find("Starting re-installation..."), std::string::npos);
    // The service was running: the search stopped it and started it again.
    EXPECT_NE(Log().find("Stopping service: service='MarnockDemo'"), std::string::npos);
    EXPECT_NE(ServiceState().find("RUNNING"), std::string::npos) << ServiceState();

    // The remove tool must log that it tried the locally stored product config.
    run = Run("tools/console-remove/marnock-console-remove");
    ASSERT_EQ(run.exitCode, 0) << run.out << Log();
    EXPECT_NE(Log().find("ExecuteConfig: Attempting to use local product config"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir + "/demo-service"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/pos.xml"));
    // After removeservice, the sc query output must contain 1060 instead of a running state.
    EXPECT_NE(ServiceState().find("1060"), std::string::npos) << ServiceState();
    platform::RegKey entry;
    // Open must return a non-zero code, because deleteaddremoveentry has taken away the key that
    // createaddremoveentry made.
    EXPECT_NE(platform::RegKey::Open(
                  platform::RootKey::kLocalMachine,
                  "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BrenmoorEftpos", entry),
              0u);
    reports = server.Reports();
    // Three reports in run order: install, reinstall, remove. Indexes 1 and 2 rely on that order.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[1].fields["action"], "reinstall");
    EXPECT_EQ(reports[2].fields["action"], "remove");
    EXPECT_EQ(reports[2].fields["reco"], "S0");
}

TEST_F(PinpadInstall, FailureAfterTheTerminalsConfigurationRollsEverythingBack) {
    // The appended copyfile reads a file the media lacks. The install list therefore fails on its
    // last step, after the service was installed and started and pos.xml was written.
    Terminal(
        "<Action type=\"copyfile\"><SourcePath>%SourcePath%\\missing</SourcePath>"
        "<DestPath>%InstallDir%\\missing</DestPath></Action>");
    // The snapshot is taken before the run. Afterwards, only the install folder and terminal.xml
    // may differ from it.
    const auto before = Snapshot::Take(root);
    const auto run = Run("app/marnock-setup");
    // The run must end with status 9.
    EXPECT_EQ(run.exitCode, 9) << Log();
    // The install list is undone; the init list had succeeded and keeps what it did: the
    // installation folder with the terminal's configuration copied into it.
    auto after = Snapshot::Take(root);
    // erase returns 1 only when the entry exists. So these two lines both require that the folder
    // and terminal.xml are present and drop them before the comparison.
    EXPECT_EQ(after.items.erase("file Program Files/BrenmoorEftpos"), 1u);
    EXPECT_EQ(after.items.erase("file Program Files/BrenmoorEftpos/terminal.xml"), 1u);
    // Apart from those two entries, the root must match its earlier snapshot exactly, including
    // the files the install list copied.
    EXPECT_TRUE(before == after) << before.Difference(after) << Log();
    // No RUNNING in the query output shows that the rollback stopped the service the install list
    // had started.
    EXPECT_EQ(ServiceState().find("RUNNING"), std::string::npos) << ServiceState();
    // A failed run still sends exactly one report, and it still names the pinpad's serial.
    const auto reports = server.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fields.at("reco"), "S9");
    EXPECT_EQ(reports[0].fields.at("success"), "0");
    EXPECT_EQ(reports[0].fields.at("serialNo"), kSerial);
}

}  // namespace
