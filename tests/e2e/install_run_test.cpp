// Whole console runs of the real setup program against the real setup web service: install,
// re-install, and a failing install that leaves the machine exactly as it was.
#include <gtest/gtest.h>
#include <filesystem>

#include "platform/registry/registry.h"
#include "tests/support/run_program.h"
#include "tests/support/setup_server.h"
#include "tests/support/snapshot.h"
#include "tests/support/temp_sysroot.h"

namespace {

using namespace testing_support;

// This is computed once during static initialization, before any test runs, and shared by every
// test in the file.
const std::string kSetup = BuiltProgram("app/marnock-setup");

class InstallRun : public ::testing::Test {
protected:
    // app.exe is the file the copyfile action reads. The "payload" configuration is what the
    // downloadfile action fetches, so a successful install ends with "downloaded bytes" in
    // payload.bin.
    InstallRun() : server(root.Dir()) {
        EXPECT_TRUE(server.Started()) << server.Output();
        EXPECT_TRUE(server.WriteDeploymentSettings());
        std::filesystem::create_directories(root.Dir() + "/media");
        std::ofstream(root.Dir() + "/media/app.exe") << "the payment program";
        // Served as a plain file under another configuration name.
        server.PutSetupConfig("", "payload", "downloaded bytes");
    }

    // A setup configuration whose Init list installs the product.
    std::string Config(const std::string& extraActions = "", bool writeRegistryValue = true) {
        // The actions run in this order: download, copy, optional registry write, Add/Remove
        // entry, then extraActions last. For example, the failing test's Config(missingCopy,
        // false) gives download, copy, entry, then the copy that fails, so all three earlier
        // actions must be undone.
        std::string init =
            "<Action type=\"downloadfile\"><SourceUri>" +
            server.Url("/mkmi/eftpos/eftpos.aspx?app=payload") +
            "</SourceUri><DestPath>%InstallDir%\\payload.bin</DestPath></Action>"
            "<Action type=\"copyfile\"><SourcePath>" +
            root.Dir() +
            "/media/app.exe</SourcePath><DestPath>%InstallDir%\\app.exe</DestPath></Action>";
        if (writeRegistryValue) {
            init +=
                "<Action type=\"writeregentry\"><Name>SOFTWARE\\Brenmoor\\Port</Name>"
                "<Value>3</Value></Action>";
        }
        init +=
            "<Action type=\"createaddremoveentry\"><UninstCmd>\"%InstallDir%\\Setup.exe\" "
            "/remove</UninstCmd></Action>" +
            extraActions;
        return "<Setup><Installer version=\"2\"><ProductName>Brenmoor EFTPOS</ProductName>"
               "<Version>4.2.0</Version><ProductKey>BrenmoorEftpos</ProductKey>"
               "<InstallDir>%ProgramFiles%\\BrenmoorEftpos</InstallDir><Init>" +
               init + "</Init></Installer></Setup>";
    }

    // Every run in a test writes its log to the same setup-log.txt.
    ProgramResult Run() {
        return RunProgram(kSetup, {"/silent", "/log:" + root.Dir() + "/setup-log.txt"},
                          {"MARNOCK_SYSROOT=" + root.Root()});
    }
    std::string Log() { return ReadFile(root.Dir() + "/setup-log.txt"); }

    TempSysroot root;
    SetupServer server;
};

TEST_F(InstallRun, InstallsThenReinstallsAndReportsBoth) {
    server.PutSetupConfig("", "setup", Config());
    auto run = Run();
    EXPECT_EQ(run.exitCode, 0) << run.out << Log();
    EXPECT_NE(run.out.find("success"), std::string::npos) << run.out;
    // The output carries the success message immediately followed by "installed", with no
    // separator between them.
    EXPECT_NE(run.out.find("Brenmoor EFTPOS has been successfully installed.installed"),
              std::string::npos)
        << run.out;
    const std::string dir = root.DriveC() + "/Program Files/BrenmoorEftpos";
    EXPECT_EQ(ReadFile(dir + "/app.exe"), "the payment program");
    EXPECT_EQ(ReadFile(dir + "/payload.bin"), "downloaded bytes");
    // A first install into an empty folder leaves no ".backup" copy of the file it wrote.
    EXPECT_FALSE(std::filesystem::exists(dir + "/app.exe.backup"));
    platform::RegKey entry;
    ASSERT_EQ(platform::RegKey::Open(
                  platform::RootKey::kLocalMachine,
                  "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BrenmoorEftpos", entry),
              0u);
    std::string location;
    entry.QueryString("InstallLocation", location);
    // The registry records the Windows form of the folder, while the files themselves lie under
    // DriveC() on the host.
    EXPECT_EQ(location, "C:\\Program Files\\BrenmoorEftpos");

    auto reports = server.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fields["reco"], "S0");
    EXPECT_EQ(reports[0].fields["success"], "1");
    EXPECT_EQ(reports[0].fields["action"], "install");
    EXPECT_EQ(reports[0].fields["productName"], "Brenmoor EFTPOS");
    EXPECT_EQ(reports[0].fields["productVersion"], "4.2.0");
    EXPECT_EQ(reports[0].fields["setupVersion"], "1.2.6.0");
    // A successful run reports no lastError. No action reads a pinpad, so serialNo is absent too.
    EXPECT_EQ(reports[0].fields.count("lastError"), 0u);
    EXPECT_EQ(reports[0].fields.count("serialNo"), 0u);

    // The entry now says the product is installed: the next run re-installs into its folder.
    run = Run();
    EXPECT_EQ(run.exitCode, 0) << run.out << Log();
    EXPECT_NE(Log().find("Starting re-installation..."), std::string::npos);
    reports = server.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].fields["action"], "reinstall");
    EXPECT_EQ(reports[1].fields["reco"], "S0");
    EXPECT_EQ(ReadFile(dir + "/app.exe"), "the payment program");
}

TEST_F(InstallRun, FailedInstallLeavesTheMachineAsItWasAndReportsWhy) {
    // Every action here undoes itself completely. (A registry value written into a key keeps
    // its new value on rollback, and a key created for it stays, empty: see the registry
    // action tests.)
    server.PutSetupConfig("", "setup",
                          Config("<Action type=\"copyfile\"><SourcePath>" + root.Dir() +
                                     "/media/missing.exe</SourcePath><DestPath>%InstallDir%\\"
                                     "missing.exe</DestPath></Action>",
                                 false));
    // This snapshot is taken after the constructor has created the media folder, so only what the
    // run itself changes shows up in the comparison.
    const auto before = Snapshot::Take(root);
    const auto run = Run();
    EXPECT_EQ(run.exitCode, 9) << run.out;
    EXPECT_NE(run.out.find("Brenmoor EFTPOS installation was aborted."), std::string::npos)
        << run.out;
    // "installed" must appear nowhere in the output, not even as part of a longer message.
    EXPECT_EQ(run.out.find("installed"), std::string::npos);
    const auto after = Snapshot::Take(root);
    EXPECT_TRUE(before == after) << before.Difference(after) << Log();

    const auto reports = server.Reports();
    ASSERT_EQ(reports.size(), 1u);
    const auto& fields = reports[0].fields;
    // A failed install is reported with reco "S9" and success "0", and its lastError names the
    // file that could not be copied.
    EXPECT_EQ(fields.at("reco"), "S9");
    EXPECT_EQ(fields.at("success"), "0");
    EXPECT_EQ(fields.at("action"), "install");
    ASSERT_EQ(fields.count("lastError"), 1u);
    EXPECT_NE(fields.at("lastError").find("Setup was unable to copy \"missing.exe\""),
              std::string::npos)
        << fields.at("lastError");
}

TEST_F(InstallRun, BrokenConfigurationsEndInTheirMessageAndChangeNothing) {
    // Each case pairs a configuration body with the line the log must contain. All cases share one
    // expected exit code, 4, and one on-screen message.
    const struct {
        const char* name;
        std::string body;
        const char* logged;
    } cases[] = {
        {"not XML", "just some text", "Unsupported config version \"0.0\""},
        {"other version", "<Installer version=\"3\"><ProductName>x</ProductName></Installer>",
         "Unsupported config version \"3.0\""},
        {"too large", std::string(0xC001, 'x'),
         "Config file is outside of the allowed file size range."},
        // Larger than the download takes at all: refused by its announced length, for the same
        // reason and with the same words.
        {"past the download's cap", std::string(0xC002, 'x'),
         "Config file is outside of the allowed file size range."},
        {"far past the download's cap", std::string(1 << 20, 'x'),
         "Config file is outside of the allowed file size range."},
        {"unknown action",
         "<Installer version=\"2\"><Init><Action type=\"format-disk\">"
         "</Action></Init></Installer>",
         "Unknown action type \"format-disk\""},
    };
    // The same server and root are reused across cases, so each iteration replaces the served
    // configuration and takes a fresh snapshot before its run.
    for (const auto& c : cases) {
        server.PutSetupConfig("", "setup", c.body);
        const auto before = Snapshot::Take(root);
        const auto run = Run();
        EXPECT_EQ(run.exitCode, 4) << c.name;
        EXPECT_NE(run.out.find("Setup was unable to load the setup configuration file."),
                  std::string::npos)
            << c.name << run.out;
        EXPECT_NE(Log().find(c.logged), std::string::npos) << c.name << Log();
        // None of these is a failed download.
        EXPECT_EQ(run.out.find("Setup was unable to download"), std::string::npos)
            << c.name << run.out;
        // A configuration refused at load time must leave the machine untouched.
        EXPECT_TRUE(before == Snapshot::Take(root)) << c.name;
    }
    // No configuration at all: the server answers 404.
    std::filesystem::remove(server.ContentDir() + "/setup/default/setup.xml");
    const auto run = Run();
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_NE(Log().find("HTTP status 404"), std::string::npos) << Log();
}

}  // namespace
