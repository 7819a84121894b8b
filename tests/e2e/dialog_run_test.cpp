// The dialog run end to end on a virtual X display, driven with the keyboard: the real setup
// program installs through Install, the licence and the progress; a second dialog run started
// meanwhile is refused with message 306; then the product's own uninstall command opens the
// dialog with only Remove offered, and Remove takes the product away.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/base/paths.h"
#include "platform/registry/registry.h"
#include "tests/support/pinpad_sim.h"
#include "tests/support/run_program.h"
#include "tests/support/setup_server.h"
#include "tests/support/snapshot.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/x_display.h"

namespace {

using namespace testing_support;

constexpr const char* kSerial = "27182818";
constexpr const char* kTitle = "Brenmoor EFTPOS Setup";
constexpr const char* kLicense = "End User License Agreement";
constexpr const char* kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BrenmoorEftpos";

// One dialog run of the setup program in the background, on the test's display.
class DialogRun {
public:
    DialogRun(const std::string& program, const std::vector<std::string>& args,
              const std::string& output) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = StartBackground(argv, output);
    }
    DialogRun(const DialogRun&) = delete;
    DialogRun& operator=(const DialogRun&) = delete;
    ~DialogRun() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t Pid() const { return pid_; }
    // True once the program has ended; its exit code is then ExitCode().
    bool Ended() {
        if (pid_ <= 0) {
            return true;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) {
            return false;
        }
        pid_ = -1;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }
    int ExitCode() const { return exitCode_; }

private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
};

class DialogEndToEnd : public ::testing::Test {
protected:
    DialogEndToEnd()
        : display(root.Dir()), server(root.Dir()), pinpad(root, 2, "framed-h", kSerial) {
        EXPECT_TRUE(display.Started());
        EXPECT_TRUE(server.Started());
        EXPECT_TRUE(server.WriteDeploymentSettings());
        EXPECT_TRUE(pinpad.Started());
        setenv("DISPLAY", display.Name().c_str(), 1);
        setenv("MARNOCK_SYSROOT", root.Root().c_str(), 1);
        unsetenv("QT_QPA_PLATFORM");
        const std::string media = DemoMedia();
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
        server.PutTerminalConfig(
            kSerial,
            "<ConfigFile version=\"2\"><Config app=\"setup\"><Install>"
            "<Action type=\"copyfile\"><SourcePath>%SourcePath%\\marnock-setup</SourcePath>"
            "<DestPath>%InstallDir%\\marnock-setup</DestPath></Action>"
            "<Action type=\"copyfile\"><SourcePath>%SourcePath%\\demo-service</SourcePath>"
            "<DestPath>%InstallDir%\\demo-service</DestPath></Action>"
            "<Action type=\"installservice\"><Service>MarnockDemo</Service>"
            "<LocalPath>%InstallDir%\\demo-service</LocalPath></Action>"
            "<Action type=\"startservice\"><Service>MarnockDemo</Service></Action>"
            "<Action type=\"extractconfig\"></Action>"
            "<Action type=\"createaddremoveentry\"><UninstCmd>\"%InstallDir%\\marnock-setup\" "
            "/remove</UninstCmd></Action>"
            "</Install><Remove>"
            "<Action type=\"stopservice\"><Service>MarnockDemo</Service></Action>"
            "<Action type=\"removeservice\"><Service>MarnockDemo</Service></Action>"
            "<Action type=\"deletefile\"><LocalPath>%InstallDir%\\*</LocalPath></Action>"
            "<Action type=\"deleteaddremoveentry\"></Action>"
            "<Action type=\"deletefolder\"><LocalPath>%InstallDir%</LocalPath></Action>"
            "</Remove></Config>"
            "<Config app=\"pos\"><Terminal>27182818</Terminal></Config>"
            "<FileSections><Section><App>pos</App><File>%InstallDir%\\pos.xml</File>"
            "</Section></FileSections></ConfigFile>",
            "7777777777777777");
    }
    ~DialogEndToEnd() override {
        RunProgram(BuiltProgram("tools/sysroot"), {"sc", "stop", "MarnockDemo"});
    }

    std::string Log(const std::string& name) { return ReadFile(root.Dir() + "/" + name); }

    // The wait messages are named after their texts; nobody answers them.
    static bool IsWaitMessage(const std::string& title) {
        for (const char* start : {"Please wait", "Waiting for", "Stopping services"}) {
            if (title.rfind(start, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    // The windows of the run: its main dialog (the first window with the product's title) and
    // the others that are up now.
    struct Screen {
        std::string main;
        std::vector<std::string> others;  // message boxes and prompts, newest last
        bool license = false;
    };
    Screen Look(DialogRun& run, std::string& main) {
        Screen screen;
        for (const std::string& window : display.Windows(run.Pid())) {
            const std::string title = display.Title(window);
            if (title == kLicense) {
                screen.license = true;
                screen.others.push_back(window);
            } else if (title == kTitle && (main.empty() || main == window)) {
                main = window;
            } else if (title == kTitle || title == "Exit Setup" || title == "Cancel Setup") {
                // Message boxes: the product's caption, or a question's own.
                screen.others.push_back(window);
            } else if (!IsWaitMessage(title)) {
                unknownWindows += "[" + title + "]";
            }
        }
        screen.main = main;
        return screen;
    }

    // Plays the user until the run ends: the first press on the main dialog is `press`
    // (repeated until something opens), the licence is read to its end and accepted, and every
    // message box is answered with Enter. `onBox` sees each box before it is answered and may
    // answer it itself (true).
    void Drive(DialogRun& run, const std::string& press,
               const std::function<bool(const std::string& box)>& onBox = {}) {
        std::string main;
        bool started = false;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (!run.Ended() && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const Screen screen = Look(run, main);
            if (screen.license) {
                display.Keys(screen.others.back(), {"ctrl+End"});
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                display.Keys(screen.others.back(), {"alt+y"});
                started = true;
            } else if (!screen.others.empty()) {
                started = true;
                if (!onBox || !onBox(screen.others.back())) {
                    display.Keys(screen.others.back(), {"Return"});
                }
            } else if (!started && !screen.main.empty()) {
                display.Keys(screen.main, {press});
            }
        }
        ASSERT_TRUE(run.Ended()) << "the dialog run did not end; other windows: " << unknownWindows;
    }

    std::string unknownWindows;

    std::string ServiceState() {
        return RunProgram(BuiltProgram("tools/sysroot"), {"sc", "query", "MarnockDemo"}).out;
    }

    TempSysroot root;
    XDisplay display;
    SetupServer server;
    PinpadSim pinpad;
};

TEST_F(DialogEndToEnd, InstallsRefusesASecondRunAndRemovesThroughItsUninstallCommand) {
    const std::string setup = BuiltProgram("app/marnock-setup");
    const std::string dir = root.DriveC() + "/Program Files/BrenmoorEftpos";

    // A second run while the first holds the lock: message 306, and nothing changes.
    bool refusedOnce = false;
    DialogRun first(setup, {"/log:" + root.Dir() + "/install.txt"}, root.Dir() + "/first.out");
    Drive(first, "Return", [&](const std::string& /*box*/) {
        if (refusedOnce) {
            return false;
        }
        refusedOnce = true;
        // The licence has been accepted and the terminal is being searched for: the lock is
        // taken. The box (message 350) stays up while the second run tries.
        const auto before = Snapshot::Take(root);
        DialogRun second(setup, {"/log:" + root.Dir() + "/second.txt"}, root.Dir() + "/second.out");
        std::string main;
        bool refused = false;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!second.Ended() && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const Screen screen = Look(second, main);
            if (!screen.others.empty()) {
                refused =
                    refused || Log("second.txt")
                                       .find(
                                           "Only one Brenmoor product may be "
                                           "installed/removed at a time.") != std::string::npos;
                display.Keys(screen.others.back(), {"Return"});
            } else if (!screen.main.empty()) {
                // Install, refused; then Escape, whose exit question Enter answers with Yes.
                display.Keys(screen.main, {refused ? "Escape" : "Return"});
            }
        }
        EXPECT_TRUE(second.Ended()) << Log("second.txt") << ReadFile(root.Dir() + "/second.out");
        EXPECT_TRUE(refused) << Log("second.txt");
        const auto after = Snapshot::Take(root);
        EXPECT_TRUE(before == after) << before.Difference(after);
        return false;
    });
    EXPECT_EQ(first.ExitCode(), 0) << Log("install.txt");
    EXPECT_TRUE(refusedOnce);
    EXPECT_NE(Log("install.txt").find("Pinpad successfully located. Serial number is 27182818."),
              std::string::npos);
    EXPECT_NE(Log("install.txt").find("Brenmoor EFTPOS has been successfully installed."),
              std::string::npos);
    EXPECT_EQ(ReadFile(dir + "/pos.xml"),
              "<xml app=\"pos\"><Terminal>27182818</Terminal>\r\n</xml>");
    EXPECT_TRUE(std::filesystem::exists(dir + "/marnock-setup"));
    EXPECT_NE(ServiceState().find("RUNNING"), std::string::npos) << ServiceState();
    auto reports = server.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fields["reco"], "S0");
    EXPECT_EQ(reports[0].fields["action"], "install");
    EXPECT_EQ(reports[0].fields["serialNo"], kSerial);

    // The Add/Remove Programs entry's command: the installed copy, offering only Remove.
    platform::RegKey entry;
    ASSERT_EQ(platform::RegKey::Open(platform::RootKey::kLocalMachine, kUninstallKey, entry), 0u);
    std::string command;
    entry.QueryString("UninstallString", command);
    entry.Close();
    ASSERT_EQ(command, "\"C:\\Program Files\\BrenmoorEftpos\\marnock-setup\" /remove");
    DialogRun removal(platform::ToHostPath("C:\\Program Files\\BrenmoorEftpos\\marnock-setup"),
                      {"/remove", "/log:" + root.Dir() + "/remove.txt"},
                      root.Dir() + "/remove.out");
    Drive(removal, "alt+r");
    EXPECT_EQ(removal.ExitCode(), 0) << Log("remove.txt");
    EXPECT_NE(Log("remove.txt").find("Starting removal..."), std::string::npos);
    EXPECT_NE(Log("remove.txt").find("Brenmoor EFTPOS has been successfully removed."),
              std::string::npos);
    for (const char* file : {"marnock-setup", "demo-service", "pos.xml"}) {
        EXPECT_FALSE(std::filesystem::exists(dir + "/" + file)) << file;
    }
    EXPECT_NE(ServiceState().find("1060"), std::string::npos) << ServiceState();
    EXPECT_NE(platform::RegKey::Open(platform::RootKey::kLocalMachine, kUninstallKey, entry), 0u);
    reports = server.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].fields["action"], "remove");
    EXPECT_EQ(reports[1].fields["reco"], "S0");
}

}  // namespace
