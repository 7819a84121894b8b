// Finding, reading and parsing the setup configuration and the terminal's EFTPOS configuration.
#include <gtest/gtest.h>
#include <filesystem>

#include "platform/files/file.h"
#include "platform/registry/registry.h"
#include "tests/actions/action_fixture.h"

namespace {

using testing_support::RecordingUi;
using testing_support::TempSysroot;

// Wraps the inner elements in the Setup/Installer envelope the engine parses, with version "2"
// unless the case says otherwise.
std::string SetupConfig(const std::string& inner, const std::string& version = "2") {
    return "<Setup><Installer version=\"" + version + "\">" + inner + "</Installer></Setup>";
}

class SetupConfigTest : public ::testing::Test {
protected:
    SetupConfigTest() {
        // Engines are given program paths in C:\Setup, so that folder must exist in the temporary
        // root before local configurations are written there.
        root.UseClosedServer();
        std::filesystem::create_directories(root.DriveC() + "/Setup");
    }
    ~SetupConfigTest() override {
        if (engine) {
            engine->SetUi(nullptr);
        }
    }

    // An engine for a program of the given name in C:\Setup; a closed port as the server, so a
    // download fails at once without leaving the machine.
    CInstaller& Engine(const std::string& program = "Setup.exe", const std::string& extra = "") {
        // The engine before goes first: it holds the log, which no second run may write.
        engine.reset();
        // The command line combines the program name, a silent run, the closed server, a log in
        // the temporary folder and the case's extra options; the second field is the program's
        // full path in C:\Setup. Each call destroys the engine before, so only the newest returned
        // reference may be used, which is why the loops call Engine on every case.
        engine = std::make_unique<CInstaller>(ProcessIdentity{
            program + " /silent /serverurl:127.0.0.1:1 /log:" + root.Dir() + "/log.txt " + extra,
            "C:\\Setup\\" + program});
        engine->SetUi(&ui);
        return *engine;
    }
    void WriteLocal(const std::string& name, const std::string& bytes) {
        // Binary mode writes exactly the given bytes, which the size-limit test depends on.
        std::ofstream(root.DriveC() + "/Setup/" + name, std::ios::binary) << bytes;
    }
    bool Logged(const std::string& text) {
        // Reads the whole log file, which holds only the newest engine's run.
        const std::string log = testing_support::ReadFile(root.Dir() + "/log.txt");
        return log.find(text) != std::string::npos;
    }
    // Writes the version values under the CurrentVersion key in the test's registry; the
    // operating-system checks below compare against them.
    void SetWindowsVersion(std::uint32_t major, std::uint32_t minor) {
        platform::RegKey key;
        ASSERT_EQ(platform::RegKey::Create(platform::RootKey::kLocalMachine,
                                           "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", key),
                  0u);
        key.SetDword("CurrentMajorVersionNumber", major);
        key.SetDword("CurrentMinorVersionNumber", minor);
    }

    TempSysroot root;
    RecordingUi ui;
    std::unique_ptr<CInstaller> engine;
};

TEST_F(SetupConfigTest, ConfigurationUrlTakesItsSuffixFromTheProgramName) {
    const struct {
        const char* program;
        const char* options;
        bool useProgramName;
        const char* url;
    } cases[] = {
        {"Setup_Acme.exe", "", true, "https://127.0.0.1:1/mkmi/eftpos_Acme/eftpos.aspx?app=setup"},
        {"Setup_Acme[2].exe", "", true,
         "https://127.0.0.1:1/mkmi/eftpos_Acme/eftpos.aspx?app=setup"},
        {"Setup.exe", "", true, "https://127.0.0.1:1/mkmi/eftpos/eftpos.aspx?app=setup"},
        {"A_.exe", "", true, "https://127.0.0.1:1/mkmi/eftpos/eftpos.aspx?app=setup"},
        {"AB_.exe", "", true, "https://127.0.0.1:1/mkmi/eftpos_/eftpos.aspx?app=setup"},
        {"Setup_Acme.exe", "", false, "https://127.0.0.1:1/mkmi/eftpos/eftpos.aspx?app=setup"},
        {"Setup_Acme.exe", "/modulesuffixname:Beta", true,
         "https://127.0.0.1:1/mkmi/eftpos_Beta/eftpos.aspx?app=setup"},
        {"Setup_Acme.exe", "/modulesuffixname", true,
         "https://127.0.0.1:1/mkmi/eftpos_/eftpos.aspx?app=setup"},
        {"Setup.exe", "/initconfig:prod", true,
         "https://127.0.0.1:1/mkmi/eftpos/eftpos.aspx?app=prod"},
    };
    // The URL's host comes from /serverurl and is always given as https. "Setup_Acme[2].exe" keeps
    // only "Acme", so the bracketed part is dropped. "A_.exe" gives no suffix while "AB_.exe"
    // gives an empty one after "eftpos_", so the underscore's position matters. useProgramName
    // false ignores the program's suffix; /modulesuffixname replaces it, and with no value leaves
    // an empty suffix; /initconfig changes only the app parameter.
    for (const auto& c : cases) {
        CInstaller& installer = Engine(c.program, c.options);
        std::string url;
        EXPECT_TRUE(installer.Loader().BuildConfigUrl(url, installer.Loader().SetupName(),
                                                      c.useProgramName));
        EXPECT_EQ(url, c.url) << c.program << " " << c.options;
    }
}

TEST_F(SetupConfigTest, LocalConfigurationIsReadUpToItsSizeLimit) {
    const std::string body = SetupConfig("<ProductName>Brenmoor EFTPOS</ProductName>");
    // Pads the configuration with spaces to exactly 0xC000 bytes, which is still accepted; the
    // file written next is one byte longer.
    std::string padded = body + std::string(0xC000 - body.size(), ' ');
    WriteLocal("Setup.dat", padded);
    CInstaller& installer = Engine();
    installer.WorkerMain(kWorkerConfig);
    EXPECT_TRUE(installer.ConfigLoaded());
    EXPECT_EQ(installer.Expand("%ProductName%"), "Brenmoor EFTPOS");
    // %InstallConfig% names the local file the configuration was read from.
    EXPECT_EQ(installer.Expand("%InstallConfig%"), "C:\\Setup\\Setup.dat");
    EXPECT_TRUE(Logged("Reading config from C:\\Setup\\Setup.dat"));

    // One byte more is refused, and the download that follows fails.
    WriteLocal("Setup.dat", padded + " ");
    CInstaller& refused = Engine();
    refused.WorkerMain(kWorkerConfig);
    EXPECT_FALSE(refused.ConfigLoaded());
    EXPECT_TRUE(Logged("Config file is outside of the allowed file size range."));
    EXPECT_TRUE(
        Logged("Downloading config from https://127.0.0.1:1/mkmi/eftpos/eftpos.aspx?app=setup"));
    // The refused local file leads to a download from the closed port, which fails with failure
    // code 4. The UI then shows two boxes, the download error and then the load error, and
    // finishes.
    EXPECT_EQ(refused.Completion().FailureCode(), 4);
    ASSERT_GE(ui.boxes.size(), 2u);
    EXPECT_NE(ui.boxes[ui.boxes.size() - 2].text.find(
                  "Setup was unable to download the setup configuration file from the internet."),
              std::string::npos);
    EXPECT_EQ(ui.boxes.back().text,
              "Setup was unable to load the setup configuration file.\n\nPlease check that you "
              "are able to connect to the Internet.");
    EXPECT_EQ(ui.events.back(), "finish");
}

TEST_F(SetupConfigTest, OnlyVersionTwoIsAccepted) {
    const struct {
        const char* version;
        bool accepted;
        const char* logged;
    } cases[] = {
        {"2", true, ""},
        {"2.0", true, ""},
        {"02", true, ""},
        {"2.0.1", true, ""},
        {"2.1", false, "Unsupported config version \"2.1\""},
        {"1.0", false, "Unsupported config version \"1.0\""},
        {"", false, "Unsupported config version \"0.0\""},
    };
    // The cases show that only the major and minor numbers are compared: "02" and "2.0.1" pass,
    // "2.1" fails, and a missing version is reported as "0.0".
    for (const auto& c : cases) {
        WriteLocal("Setup.dat", SetupConfig("", c.version));
        CInstaller& installer = Engine();
        installer.WorkerMain(kWorkerConfig);
        EXPECT_EQ(installer.ConfigLoaded(), c.accepted) << c.version;
        if (!c.accepted) {
            EXPECT_TRUE(Logged(c.logged)) << c.version;
        }
    }
}

TEST_F(SetupConfigTest, OperatingSystemRequirementComparesMajorThenMinor) {
    const struct {
        std::uint32_t major;
        std::uint32_t minor;
        int result;
    } cases[] = {{6, 2, kConfigOk},
                 {6, 3, kConfigOk},
                 {10, 0, kConfigOk},
                 {6, 1, kConfigUnsupportedOs},
                 {5, 9, kConfigUnsupportedOs}};
    // The requirement is 6.2; 10.0 passes although its minor 0 is below 2, so the minor counts
    // only when the majors are equal.
    for (const auto& c : cases) {
        SetWindowsVersion(c.major, c.minor);
        CInstaller& installer = Engine();
        EXPECT_EQ(installer.Loader().ParseSetupConfig(KelXmlMessage(
                      SetupConfig("<OperatingSystem><VerMajor>6</VerMajor><VerMinor>2</VerMinor>"
                                  "</OperatingSystem>"))),
                  c.result)
            << c.major << "." << c.minor;
    }
    // A local configuration for a Windows too old is no reason to stop: the server may have one
    // that fits, so the download is tried and its outcome counts.
    WriteLocal("Setup.dat",
               SetupConfig("<OperatingSystem><VerMajor>99</VerMajor></OperatingSystem>"));
    CInstaller& installer = Engine();
    installer.WorkerMain(kWorkerConfig);
    // A local configuration requiring version 99 is not used; the download that follows fails on
    // the closed port, so nothing is loaded.
    EXPECT_FALSE(installer.ConfigLoaded());
    EXPECT_TRUE(Logged("Downloading config from"));
}

TEST_F(SetupConfigTest, ProductFactsSystemPathsAndInstallFolder) {
    WriteLocal("Setup.dat",
               SetupConfig("<ProductName>Brenmoor &amp; Co</ProductName><Version>4.2</Version>"
                           "<ProductKey>BrenmoorEftpos</ProductKey>"
                           "<SystemPaths><!-- data --><DataDir>%ProgramFiles%\\Data</DataDir>"
                           "<Empty></Empty><Logs>C:\\Logs</Logs></SystemPaths>"
                           "<SourceHost>files.localhost</SourceHost>"
                           "<InstallDir>%ProgramFiles%\\Brenmoor</InstallDir>"));
    CInstaller& installer = Engine();
    installer.WorkerMain(kWorkerConfig);
    ASSERT_TRUE(installer.ConfigLoaded());
    // The XML entity is decoded, and the one Version value answers to both %Version% and
    // %ProductVersion%.
    EXPECT_EQ(installer.Expand("%ProductName%|%Version%|%ProductVersion%|%ProductKey%"),
              "Brenmoor & Co|4.2|4.2|BrenmoorEftpos");
    // System path values are expanded themselves, here %ProgramFiles% within the temporary root.
    EXPECT_EQ(installer.Expand("%DataDir%"), "C:\\Program Files\\Data");
    // The comment node is skipped, and an empty element adds no variable, so %Empty% stays as
    // written and no log line names it; SourceHost becomes a variable too.
    EXPECT_EQ(installer.Expand("%Empty%|%Logs%|%SourceHost%"), "%Empty%|C:\\Logs|files.localhost");
    EXPECT_TRUE(Logged("Adding system path expansion: name='Logs' value='C:\\Logs'"));
    EXPECT_FALSE(Logged("name='Empty'"));
    EXPECT_EQ(installer.Loader().InstallDir(), "C:\\Program Files\\Brenmoor");
    // The expanded install folder is also passed to the UI.
    EXPECT_EQ(ui.installDir, "C:\\Program Files\\Brenmoor");
}

TEST_F(SetupConfigTest, InstalledProductKeepsItsFolder) {
    platform::RegKey key;
    ASSERT_EQ(platform::RegKey::Create(
                  platform::RootKey::kLocalMachine,
                  "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BrenmoorEftpos", key),
              0u);
    // An InstallLocation under the product's Uninstall key wins over the configuration's own
    // InstallDir and marks the product as installed.
    key.SetString("InstallLocation", "D:\\Eftpos");
    WriteLocal("Setup.dat", SetupConfig("<ProductKey>BrenmoorEftpos</ProductKey>"
                                        "<InstallDir>C:\\Elsewhere</InstallDir>"));
    CInstaller& installer = Engine();
    installer.WorkerMain(kWorkerConfig);
    ASSERT_TRUE(installer.ConfigLoaded());
    EXPECT_TRUE(installer.Installed());
    EXPECT_EQ(installer.Loader().InstallDir(), "D:\\Eftpos");
}

TEST_F(SetupConfigTest, ProductKeyMustNameOneKey) {
    const struct {
        std::string key;
        int result;
    } cases[] = {
        {"BrenmoorEftpos", kConfigOk},  {"", kConfigOk},
        {"..\\Run", kConfigListFailed}, {std::string(256, 'k'), kConfigListFailed},
        {"A\\B", kConfigListFailed},
    };
    // An empty key is accepted; a name with a backslash, or one 256 characters long, fails the
    // list with kConfigListFailed.
    for (const auto& c : cases) {
        CInstaller& installer = Engine();
        EXPECT_EQ(installer.Loader().ParseSetupConfig(
                      KelXmlMessage(SetupConfig("<ProductKey>" + c.key + "</ProductKey>"))),
                  c.result)
            << c.key;
    }
    // Each engine starts its log afresh: this is the last case's line.
    EXPECT_TRUE(Logged("Product key \"A\\B\" is not a registry key name"));
}

TEST_F(SetupConfigTest, InitListThatDoesNotLoadFailsTheConfiguration) {
    WriteLocal("Setup.dat", SetupConfig("<Init><Action type=\"GetConfig\"></Action></Init>"));
    CInstaller& installer = Engine();
    installer.WorkerMain(kWorkerConfig);
    EXPECT_FALSE(installer.ConfigLoaded());
    // An Init list with an unknown action type fails the whole configuration with the same failure
    // code 4 as a failed download.
    EXPECT_TRUE(Logged("Unknown action type \"GetConfig\""));
    EXPECT_EQ(installer.Completion().FailureCode(), 4);
}

TEST_F(SetupConfigTest, NamedModeAsksForTheConfigurationName) {
    // The local configuration's name follows the program's name, MkEftpSetup.dat for
    // MkEftpSetup.exe.
    WriteLocal("MkEftpSetup.dat", SetupConfig(""));
    ui.configName = "Shop Two";
    CInstaller& installer = Engine("MkEftpSetup.exe", "/namedconfig:First");
    installer.WorkerMain(kWorkerConfig);
    ASSERT_TRUE(installer.ConfigLoaded());
    // The name the user typed becomes %name%, with its space written as %20.
    EXPECT_EQ(installer.Expand("%name%"), "Shop%20Two");
    // The prompt is given the value of /namedconfig.
    EXPECT_NE(std::find(ui.events.begin(), ui.events.end(), "prompt:First"), ui.events.end());
}

TEST_F(SetupConfigTest, SupportedOsRangeOfAnAction) {
    const struct {
        std::uint32_t major;
        std::uint32_t minor;
        const char* element;
        bool supported;
    } cases[] = {
        {6, 2, "<SupportedOSMax major=\"6\" minor=\"1\"/>", false},
        {10, 0, "<SupportedOSMax major=\"6\" minor=\"1\"/>", false},
        {6, 1, "<SupportedOSMax major=\"6\" minor=\"1\"/>", true},
        {5, 1, "<SupportedOSMax major=\"6\" minor=\"1\"/>", true},
        {5, 1, "<SupportedOSMin/>", true},
        {5, 1, "<SupportedOSMin major=\"6\" minor=\"0\"/>", false},
        {6, 0, "<SupportedOSMin major=\"6\" minor=\"1\"/>", false},
        {10, 0, "<SupportedOSMin major=\"6\" minor=\"1\"></SupportedOSMin>", true},
    };
    // Both bounds include the named version: 6.1 passes a maximum of 6.1 and fails a minimum of
    // 6.1 at 6.0. A minimum with no attributes accepts 5.1, and the non-self-closing form is read
    // the same way.
    for (const auto& c : cases) {
        SetWindowsVersion(c.major, c.minor);
        CInstaller& installer = Engine();
        EXPECT_EQ(installer.IsSupportedOS(
                      KelXmlMessage(std::string("<Action>") + c.element + "</Action>")),
                  c.supported)
            << c.major << "." << c.minor << " " << c.element;
    }
}

TEST_F(SetupConfigTest, EftposConfigurationLoadsTheListsOfTheSetupApplication) {
    CInstaller& installer = Engine();
    const std::string path = root.Dir() + "/terminal.xml";
    // The POS application's list is ignored, so its unknown action type fails nothing. "Setup"
    // here and "setup" in the sequence tests both match, so the application name is matched in
    // either case.
    std::ofstream(path) << "<ConfigFile version=\"2\">"
                           "<Config app=\"POS\"><Install><Action type=\"bogus\"></Action>"
                           "</Install></Config>"
                           "<Config app=\"Setup\"><Install><Action type=\"deletefolder\">"
                           "<LocalPath>C:\\a</LocalPath></Action></Install><Remove>"
                           "<Action type=\"deletefolder\"><LocalPath>C:\\b</LocalPath></Action>"
                           "<Action type=\"deletefolder\"><LocalPath>C:\\c</LocalPath></Action>"
                           "</Remove></Config></ConfigFile>";
    platform::File file;
    ASSERT_TRUE(file.Open(path, platform::kAccessRead, platform::Creation::kOpenExisting));
    EXPECT_TRUE(installer.LoadEftposConfig(file));
    EXPECT_EQ(installer.Loader().InstallSet().actions.size(), 1u);
    EXPECT_EQ(installer.Loader().RemoveSet().actions.size(), 2u);

    // Rewriting the file replaces its contents; a file with no setup application makes the load
    // fail.
    std::ofstream(path) << "<ConfigFile version=\"2\"><Config app=\"POS\"></Config></ConfigFile>";
    platform::File other;
    ASSERT_TRUE(other.Open(path, platform::kAccessRead, platform::Creation::kOpenExisting));
    EXPECT_FALSE(installer.LoadEftposConfig(other));
}

TEST_F(SetupConfigTest, EmptyListEntriesAreSkippedNotTakenForTheEnd) {
    // An empty Config before the setup application's, and empty actions between real ones.
    CInstaller& installer = Engine();
    const std::string path = root.Dir() + "/terminal.xml";
    std::ofstream(path) << "<ConfigFile version=\"2\"><Config></Config>"
                           "<Config app=\"setup\"><Install><Action></Action>"
                           "<Action type=\"deletefolder\"><LocalPath>C:\\a</LocalPath></Action>"
                           "</Install><Remove><Action type=\"deletefolder\"><LocalPath>C:\\b"
                           "</LocalPath></Action><Action></Action><Action type=\"deletefolder\">"
                           "<LocalPath>C:\\c</LocalPath></Action></Remove></Config></ConfigFile>";
    platform::File file;
    ASSERT_TRUE(file.Open(path, platform::kAccessRead, platform::Creation::kOpenExisting));
    EXPECT_TRUE(installer.LoadEftposConfig(file));
    // The empty Config and the empty Actions are passed over, so the lists still reach their later
    // real actions.
    EXPECT_EQ(installer.Loader().InstallSet().actions.size(), 1u);
    EXPECT_EQ(installer.Loader().RemoveSet().actions.size(), 2u);
}

}  // namespace
