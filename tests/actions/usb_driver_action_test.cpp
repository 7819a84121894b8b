// The USB-to-serial driver action: when it does nothing (Windows version, removal, a new
// enough driver), its download from the real setup web service, the program it runs and the
// messages of each failure.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>

#include "actions/csd_download_file.h"
#include "actions/csd_install_usb_driver.h"
#include "platform/registry/registry.h"
#include "tests/actions/action_fixture.h"
#include "tests/service_manager/demo_programs.h"
#include "tests/support/pe_builder.h"
#include "tests/support/setup_server.h"
#include "ui/string_table.h"

namespace {

using testing_support::ActionTest;
using testing_support::BuildPeWithVersion;

// Nothing listens there: an action that downloads fails at once.
constexpr char kClosedUrl[] = "https://sec.localhost:1/files/driver-setup";

// Builds an installusbdriver action element. The extra text goes in unchanged after SourceUri, so
// callers pass Version or SupportedOS elements as raw XML: Driver("u", "<Version>2</Version>")
// gives "<Action type=\"installusbdriver\"><SourceUri>u</SourceUri><Version>2</Version></Action>".
std::string Driver(const std::string& uri, const std::string& extra = "") {
    return "<Action type=\"installusbdriver\"><SourceUri>" + uri + "</SourceUri>" + extra +
           "</Action>";
}

// Collects the names in the folder that begin with "MK_", each followed by one space, so an empty
// result means there are none. Callers drop the trailing space to get a single name, which expects
// exactly one such file; the order of several follows directory_iterator and is unspecified.
std::string MkFilesIn(const std::string& folder) {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // rfind starting at position 0 can only match at the start, so this is a prefix test.
        if (name.rfind("MK_", 0) == 0) {
            names += name + " ";
        }
    }
    return names;
}

// Fixture for the driver action. InstallDriver fakes an installed driver through a service key and
// a PE file that carries a version, and System32 maps relative paths into the fake drive C.
class UsbDriverActionTest : public ActionTest {
protected:
    // Clears the loaded actions before ending the processes started from the test root. It then
    // restores the default wait, because tests change it through a static setter and the change
    // would otherwise carry into the next test.
    ~UsbDriverActionTest() override {
        set.Clear();
        testing_support::KillProcessesRunningFrom(root.Dir());
        CsdInstallUsbDriver::SetWaitTimeoutForTests(CsdInstallUsbDriver::kWaitTimeoutMs);
    }

    // A driver's service key whose ImagePath names a file with the version (none: no file).
    void InstallDriver(const std::string& key, const std::string& imagePath,
                       const std::string& hostFile, std::uint16_t major) {
        platform::RegKey service;
        // An ASSERT in a void helper returns only from InstallDriver, not from the test that
        // called it.
        ASSERT_EQ(platform::RegKey::Create(platform::RootKey::kLocalMachine,
                                           "SYSTEM\\CurrentControlSet\\Services\\" + key, service),
                  0u);
        // The byte count includes the terminating null that c_str() supplies, as registry string
        // values carry it.
        service.SetValue("ImagePath", platform::kRegExpandSz, imagePath.c_str(),
                         imagePath.size() + 1);
        service.SetDword("Type", 1);
        std::filesystem::create_directories(std::filesystem::path(hostFile).parent_path());
        std::ofstream(hostFile, std::ios::binary) << BuildPeWithVersion(major, 0, 0, 0);
    }
    // Joins a path relative to System32 onto the fake drive C, using forward slashes.
    std::string System32(const std::string& relative) const {
        return root.DriveC() + "/Windows/System32/" + relative;
    }
};

// Each case installs one driver and then runs the action against the closed URL. A case that
// decides to download must fail with a message, and one that does not must succeed silently.
TEST_F(UsbDriverActionTest, NothingIsDownloadedWhenANewEnoughDriverIsInstalled) {
    // The maker query chooses which service key the action checks. With it, the slabser driver
    // satisfies the version, but Ser2pl alone does not.
    const std::string ingenico = std::string(kClosedUrl) + "?maker=Ingenico";
    const struct {
        const char* name;
        const char* key;
        const char* imagePath;
        std::uint16_t installed;
        std::string url;
        const char* version;
        bool downloads;
    } cases[] = {
        {"newer", "Ser2pl", "system32\\DRIVERS\\ser2pl.sys", 3, kClosedUrl, "2.5", false},
        {"same", "Ser2pl", "System32\\drivers\\ser2pl.sys", 3, kClosedUrl, "3.0.0.0", false},
        {"full path", "Ser2pl", "C:\\Drivers\\ser2pl.sys", 3, kClosedUrl, "3", false},
        {"older", "Ser2pl", "system32\\drivers\\ser2pl.sys", 2, kClosedUrl, "2.5", true},
        {"no version asked", "Ser2pl", "system32\\drivers\\ser2pl.sys", 3, kClosedUrl, "", true},
        {"other maker's chip", "slabser", "system32\\drivers\\slabser.sys", 3, ingenico, "2",
         false},
        {"other maker, its driver missing", "Ser2pl", "system32\\drivers\\ser2pl.sys", 3, ingenico,
         "2", true},
        {"maker's name is matched with case", "slabser", "system32\\drivers\\slabser.sys", 3,
         std::string(kClosedUrl) + "?maker=ingenico", "2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty drivers folder and with neither service key, so a driver
        // left by an earlier case cannot satisfy a later one.
        std::filesystem::remove_all(root.DriveC() + "/Windows/System32/drivers");
        std::filesystem::remove_all(root.DriveC() + "/Drivers");
        for (const char* key : {"Ser2pl", "slabser"}) {
            platform::RegKey services;
            platform::RegKey::Open(platform::RootKey::kLocalMachine,
                                   "SYSTEM\\CurrentControlSet\\Services", services);
            services.DeleteSubKey(key);
        }
        // An ImagePath that begins with "C:" is absolute, and its file goes under the fake drive's
        // Drivers folder. Any other ImagePath gets a file under System32/drivers, named after the
        // key.
        const std::string file = std::string(c.imagePath).rfind("C:", 0) == 0
                                     ? root.DriveC() + "/Drivers/ser2pl.sys"
                                     : System32(std::string("drivers/") + c.key + ".sys");
        InstallDriver(c.key, c.imagePath, file, c.installed);
        ui.boxes.clear();
        // Resets the failure code, so the code checked after a download is the one this case
        // recorded.
        engine->ReportFailure(0);
        ASSERT_TRUE(Load(Driver(c.url, std::string("<Version>") + c.version + "</Version>")));
        // Run succeeds exactly when nothing is downloaded, because every download goes to the
        // closed port.
        EXPECT_EQ(Run(), !c.downloads);
        if (c.downloads) {
            ASSERT_EQ(ui.boxes.size(), 1u);
            // The message formatted with an empty argument must begin the box, and the box must be
            // longer. This checks that a reason was filled in without fixing its wording.
            const std::string prefix = FormatMessageId(370, {""});
            EXPECT_EQ(ui.boxes[0].text.rfind(prefix, 0), 0u) << ui.boxes[0].text;
            EXPECT_GT(ui.boxes[0].text.size(), prefix.size());
            EXPECT_EQ(ui.boxes[0].style, static_cast<unsigned>(kMbIconError));
            // A failed connection records failure code 5, as in FailedDownloadLeavesNothingBehind.
            EXPECT_EQ(engine->Completion().FailureCode(), 5);
        } else {
            EXPECT_TRUE(ui.boxes.empty());
        }
        Commit();
    }
}

// The SupportedOSMin and SupportedOSMax bounds are compared with 10.0. A range that ends at 6.3 or
// starts at 11 skips the action, while 6.1 to 10 includes it. A skipped action succeeds with no
// box; an included one fails on the closed URL and shows one.
TEST_F(UsbDriverActionTest, SkippedOutsideItsWindowsVersionsAndDuringARemoval) {
    // The system root reports Windows 10.0.
    const struct {
        const char* range;
        bool skipped;
    } cases[] = {
        {"<SupportedOSMin major=\"5\" minor=\"1\"/><SupportedOSMax major=\"6\" minor=\"3\"/>",
         true},
        {"<SupportedOSMin major=\"11\"/>", true},
        {"<SupportedOSMin major=\"6\" minor=\"1\"/><SupportedOSMax major=\"10\"/>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        ui.boxes.clear();
        ASSERT_TRUE(Load(Driver(kClosedUrl, c.range)));
        // Whether the action is skipped is already decided by Load, before Run.
        EXPECT_EQ(set.earlyActions[0]->IsSkipped(), c.skipped);
        EXPECT_EQ(Run(), c.skipped);
        EXPECT_EQ(ui.boxes.empty(), c.skipped);
        Commit();
    }

    // A removal runs the same element without touching the driver.
    ASSERT_EQ(
        engine->Loader().ParseSetupConfig(KelXmlMessage(
            "<Installer version=\"2\"><ProductName>Brenmoor EFTPOS</ProductName></Installer>")),
        kConfigOk);
    const std::string path = root.Dir() + "/terminal.xml";
    // The driver element sits only under Remove and uses the closed URL. Had the removal run it,
    // it would fail, and the single box would not be the success text.
    std::ofstream(path) << "<ConfigFile version=\"2\"><Config app=\"setup\"><Install></Install>"
                           "<Remove>" +
                               Driver(kClosedUrl) + "</Remove></Config></ConfigFile>";
    platform::File file;
    ASSERT_TRUE(file.Open(path, platform::kAccessRead, platform::Creation::kOpenExisting));
    ASSERT_TRUE(engine->LoadEftposConfig(file));
    ui.boxes.clear();
    engine->StartRemoveWorker()->Wait(platform::kInfinite);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Brenmoor EFTPOS has been successfully removed.");
}

// Driver actions go ahead of the other early actions, in reverse of their XML order, so the
// download action listed first ends up last. %DriverHost% is expanded from the engine variable
// when the element loads.
TEST_F(UsbDriverActionTest, DriversRunFirstInReverseOrderAndLoadLogsTheExpandedUrl) {
    engine->SetVariable("DriverHost", "sec.localhost:1");
    ASSERT_TRUE(
        Load("<Action type=\"downloadfile\"><SourceUri>https://x/y</SourceUri>"
             "<DestPath>C:\\y.exe</DestPath></Action>" +
             Driver("https://%DriverHost%/first") + Driver("https://%DriverHost%/second")));
    ASSERT_EQ(set.earlyActions.size(), 3u);
    auto* first = dynamic_cast<CsdInstallUsbDriver*>(set.earlyActions[0].get());
    auto* second = dynamic_cast<CsdInstallUsbDriver*>(set.earlyActions[1].get());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->SourceUri(), "https://sec.localhost:1/second");
    EXPECT_EQ(second->SourceUri(), "https://sec.localhost:1/first");
    EXPECT_NE(dynamic_cast<CsdDownloadFile*>(set.earlyActions[2].get()), nullptr);
    EXPECT_EQ(first->ProgressText(),
              "Downloading and installing the USB-to-Serial adapter driver...");
    // The log line is written at load time, and the check looks for the first element's expanded
    // URL.
    EXPECT_TRUE(
        Logged("Downloading and installing USB driver: url='https://sec.localhost:1/first'"));
}

// The snapshot taken before Load must equal the one taken after Commit, so a failed download
// leaves no file or other change in the test root.
TEST_F(UsbDriverActionTest, FailedDownloadLeavesNothingBehind) {
    const auto before = Shot();
    ASSERT_TRUE(Load(Driver(kClosedUrl)));
    EXPECT_FALSE(Run());
    EXPECT_EQ(engine->Completion().FailureCode(), 5);
    Commit();
    const auto after = Shot();
    EXPECT_TRUE(before == after) << before.Difference(after);
}

// Load already picks the download's temp name as an MK_ file in Windows/Temp. That file is swapped
// for a folder of the same name, so opening it for writing fails.
TEST_F(UsbDriverActionTest, DownloadTargetThatCannotBeWrittenFailsWithTheErrorCode) {
    ASSERT_TRUE(Load(Driver(kClosedUrl)));
    // Something else took the download target's name: a folder cannot be written as a file.
    const std::string temp = root.DriveC() + "/Windows/Temp/";
    // The folder is passed without its trailing slash. Below, substr drops the space that
    // MkFilesIn appends after the name.
    const std::string target = MkFilesIn(temp.substr(0, temp.size() - 1));
    ASSERT_NE(target, "");
    std::filesystem::remove(temp + target.substr(0, target.size() - 1));
    std::filesystem::create_directory(temp + target.substr(0, target.size() - 1));
    EXPECT_FALSE(Run());
    ASSERT_EQ(ui.boxes.size(), 1u);
    // The box carries the system's text for error 5, while the completion records failure code 1,
    // not the 5 of a failed connection.
    EXPECT_EQ(ui.boxes[0].text, FormatMessageId(361, {"Access is denied. (error 5)"}));
    EXPECT_EQ(ui.boxes[0].style, static_cast<unsigned>(kMbIconError));
    EXPECT_EQ(engine->Completion().FailureCode(), 1);
}

// Starts the real setup web service under the test root. SetUp stops the test with the service's
// output if the service did not start, then prepares the folder served under /files/.
class UsbDriverServerTest : public UsbDriverActionTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Started()) << server.Output();
        ASSERT_TRUE(server.WriteDeploymentSettings());
        std::filesystem::create_directories(server.ContentDir() + "/files");
    }
    // Writes the bytes as a file that the service offers at /files/<name>.
    void Serve(const std::string& name, const std::string& bytes) {
        std::ofstream(server.ContentDir() + "/files/" + name, std::ios::binary) << bytes;
    }

    testing_support::SetupServer server{root.Dir()};
};

// Three downloads: the demo setup, which ends within the wait; a script that runs it with a long
// sleep, so the wait runs out first and gives warning 372 but still succeeds; and a text file,
// which cannot start and fails with code 8 and an error box.
TEST_F(UsbDriverServerTest, DownloadedProgramRunsWithTheWindowHandleAndIsWaitedFor) {
    const auto demo = testing_support::DemoPrograms::PlaceIn(root);
    // A 300 ms wait is far below the sleep the slow script asks for. The fixture's destructor
    // restores the default.
    CsdInstallUsbDriver::SetWaitTimeoutForTests(300);
    Serve("driver-setup",
          testing_support::ReadFile(testing_support::BuiltProgram("demo/demo-driver-setup")));
    // An installation that takes too long: the demonstration program asked to sleep.
    Serve("slow-setup", "#!/bin/sh\nexec '" + testing_support::DemoPrograms::HostFolder(root) +
                            "/demo-driver-setup' \"$@\" --sleep 600000\n");
    Serve("readme", "no program");
    const std::string cannotStart =
        "Cannot start the installation program for the USB-to-Serial adapter driver.\n\n"
        "Reason: The file is not a program or library that this system can run.";
    const struct {
        const char* file;
        bool ok;
        int failure;
        std::string box;
        unsigned style;
    } cases[] = {
        {"driver-setup", true, 0, "", 0},
        {"slow-setup", true, 0, LoadString(372), kMbIconWarning},
        {"readme", false, 8, cannotStart, kMbIconError},
    };
    const std::string temp = root.DriveC() + "/Windows/Temp";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ui.boxes.clear();
        engine->ReportFailure(0);
        ASSERT_TRUE(Load(Driver(server.Url(std::string("/files/") + c.file))));
        EXPECT_EQ(Run(), c.ok);
        EXPECT_EQ(engine->Completion().FailureCode(), c.failure);
        if (c.box.empty()) {
            EXPECT_TRUE(ui.boxes.empty());
        } else {
            ASSERT_EQ(ui.boxes.size(), 1u);
            EXPECT_EQ(ui.boxes[0].text, c.box);
            EXPECT_EQ(ui.boxes[0].style, c.style);
        }
        // Even the slow setup, whose wait ran out, must no longer be running once Run returns.
        EXPECT_TRUE(testing_support::NoneRunningFrom(root.Dir()));
        // The downloaded file stays in Temp until Commit, which deletes it.
        EXPECT_NE(MkFilesIn(temp), "");
        Commit();
        EXPECT_EQ(MkFilesIn(temp), "");  // the download is deleted with the action
    }
    // The programs ran with the front end's window handle, 0x1234.
    platform::RegKey record;
    std::string window;
    ASSERT_EQ(platform::RegKey::Open(platform::RootKey::kLocalMachine,
                                     "SOFTWARE\\Brenmoor\\DemoDriverSetup", record),
              0u);
    // The demo setup records the handle it was given as decimal digits under this key.
    record.QueryString("Window", window);
    EXPECT_EQ(window, "1234");
}

}  // namespace
