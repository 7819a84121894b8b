// The system root's service control manager: registry keys, starts and stops of real service
// processes, failures to start, deletion of a running service, and states read from /proc.
#include <gtest/gtest.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "platform/base/last_error.h"
#include "platform/processes/process_spawn_posix.h"
#include "platform/registry/registry.h"
#include "platform/services/service_control.h"
#include "tests/service_manager/demo_programs.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_sysroot.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Eventually;
using testing_support::ReadFile;

// Fixture giving each test a fresh temporary system root with the demonstration programs placed in
// it, a Program Files folder, and a service manager opened on that root.
class ServiceControlTest : public testing::Test {
protected:
    // The initializer of demo reads root. That works only because root is declared before demo, so
    // reordering the fields would pass PlaceIn an unbuilt root.
    ServiceControlTest() : demo(testing_support::DemoPrograms::PlaceIn(root)) {
        // The start-failure test writes data.bin into this folder and points image paths at it.
        fs::create_directories(root.DriveC() + "/Program Files/Brenmoor");
        // A constructor cannot use ASSERT, so a failed Open is recorded and the test still runs.
        EXPECT_TRUE(scm.Open());
    }
    // Ends any process still running from the root's folder, so a failing test leaves no service
    // process behind. It then puts the start time-out back at 30000 ms, because one test lowers it
    // to 300 ms.
    ~ServiceControlTest() override {
        testing_support::KillProcessesRunningFrom(root.Dir());
        platform::SetServiceStartTimeoutForTests(30000);
    }

    // Runs a placed demonstration program (by file name) with arguments; its exit code.
    int RunDemo(const std::string& program, const std::vector<std::string>& args) {
        // The environment hands the program this test's root. The later OpenService calls on scm
        // find what the program installed, which shows it worked on the same root.
        const auto result = testing_support::RunProgram(
            testing_support::DemoPrograms::HostFolder(root) + "/" + program, args,
            {"MARNOCK_SYSROOT=" + root.Root()});
        // Anything the program wrote to its error stream fails the test and is printed with it.
        EXPECT_TRUE(result.err.empty()) << result.err;
        return result.exitCode;
    }
    // Returns currentState from QueryStatus and records a non-fatal failure if the query itself
    // fails.
    std::uint32_t State(const platform::ServiceHandle& service) {
        platform::ServiceStatus status;
        EXPECT_TRUE(service.QueryStatus(status));
        return status.currentState;
    }
    // A stop is asynchronous: Control can return while the service is still stopping, so this
    // polls through Eventually until the state reads Stopped.
    bool StopsEventually(const platform::ServiceHandle& service) {
        return Eventually([&] { return State(service) == platform::kServiceStopped; });
    }
    // Service folders under services/ are named in lower case. The service registered as
    // "MarnockDemo" logs to services/marnockdemo, and "Probe" keeps its files in services/probe.
    std::string Log(const std::string& name) {
        return ReadFile(root.Root() + "/services/" + name + "/output.log");
    }
    // The result of Open is ignored, so callers check IsOpen; a missing service gives a key that
    // is not open.
    platform::RegKey Key(const std::string& name) {
        platform::RegKey key;
        platform::RegKey::Open(platform::RootKey::kLocalMachine,
                               std::string(platform::kServicesKey) + "\\" + name, key);
        return key;
    }

    testing_support::TempSysroot root;
    testing_support::DemoPrograms demo;
    platform::ServiceManager scm;
};

// Creates the service as "Probe" and then reaches its registry key and its handle by other casings
// of the name.
TEST_F(ServiceControlTest, ServicesAreRegistryKeysFoundWithoutRegardToCase) {
    platform::ServiceHandle service;
    ASSERT_TRUE(scm.CreateService("Probe", "Probe service", platform::kServiceWin32OwnProcess,
                                  platform::kServiceDemandStart, "C:\\probe.exe", "", service));
    // The key is looked up in lower case although the service was created as "Probe".
    platform::RegKey key = Key("probe");
    ASSERT_TRUE(key.IsOpen());
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    // A return of 0 is success. The image path is stored with the expandable-string type, not as a
    // plain string.
    ASSERT_EQ(key.QueryValue("ImagePath", &type, &data), 0u);
    EXPECT_EQ(type, platform::kRegExpandSz);
    std::string text;
    // CreateService was given an empty account, which is stored as LocalSystem.
    EXPECT_EQ(key.QueryString("ObjectName", text), 0u);
    EXPECT_EQ(text, "LocalSystem");

    platform::ServiceHandle opened;
    // Opening by "PROBE" succeeds, and Name() gives back the casing the service was created with.
    ASSERT_TRUE(scm.OpenService("PROBE", opened));
    EXPECT_EQ(opened.Name(), "Probe");
    // Only the start type and the account are named here. The binary path and display name checked
    // below keep their created values.
    ASSERT_TRUE(opened.ChangeConfig(platform::kServiceNoChange, platform::kServiceAutoStart, {},
                                    ".\\clerk", {}));
    platform::ServiceConfig config;
    ASSERT_TRUE(opened.QueryConfig(config));
    EXPECT_EQ(config.binaryPathName, "C:\\probe.exe");
    EXPECT_EQ(config.startType, platform::kServiceAutoStart);
    EXPECT_EQ(config.serviceStartName, ".\\clerk");
    EXPECT_EQ(config.displayName, "Probe service");
    EXPECT_EQ(State(opened), platform::kServiceStopped);

    // A duplicate that differs only in case is refused as already existing.
    EXPECT_FALSE(scm.CreateService("pRoBe", "", platform::kServiceWin32OwnProcess,
                                   platform::kServiceDemandStart, "C:\\x.exe", "", service));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorServiceExists);
    // An empty name, a name holding either separator, "." and ".." are refused as invalid names,
    // not reported as absent services.
    for (const char* name : {"", "a\\b", "a/b", ".", ".."}) {
        EXPECT_FALSE(scm.OpenService(name, service)) << name;
        EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidName) << name;
    }
    EXPECT_FALSE(scm.OpenService("Nothing", service));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorServiceDoesNotExist);

    // The service is stopped, so Delete removes its key at once.
    ASSERT_TRUE(opened.Delete());
    EXPECT_FALSE(Key("Probe").IsOpen());
    EXPECT_FALSE(scm.OpenService("Probe", service));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorServiceDoesNotExist);
}

TEST_F(ServiceControlTest, ServiceProcessRunsUntilItIsAskedToStop) {
    // The demo program registers the service itself and exits with 0.
    ASSERT_EQ(RunDemo("demo-service", {"install"}), 0);
    platform::ServiceHandle service;
    ASSERT_TRUE(scm.OpenService("marnockdemo", service));
    platform::ServiceConfig config;
    ASSERT_TRUE(service.QueryConfig(config));
    EXPECT_EQ(config.binaryPathName, demo.service);  // unquoted, with a blank

    // Start returns only once the program has reported running, so the status read straight after
    // it already says Running.
    ASSERT_TRUE(service.Start());
    platform::ServiceStatus status;
    ASSERT_TRUE(service.QueryStatus(status));
    EXPECT_EQ(status.currentState, platform::kServiceRunning);
    // Exactly one process runs from the root, and it is the one whose id the status reports.
    EXPECT_EQ(testing_support::ProcessesRunningFrom(root.Dir()),
              std::vector<pid_t>{static_cast<pid_t>(status.processId)});
    EXPECT_FALSE(service.Start());
    EXPECT_EQ(platform::GetLastError(), platform::kErrorServiceAlreadyRunning);

    // Control hands back the status right after the request, which may be a pending state but is
    // no longer Running.
    ASSERT_TRUE(service.Control(platform::kServiceControlStop, status));
    EXPECT_NE(status.currentState, platform::kServiceRunning);
    ASSERT_TRUE(StopsEventually(service));
    // A second stop on a stopped service fails with not-active.
    EXPECT_FALSE(service.Control(platform::kServiceControlStop, status));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorServiceNotActive);
    // The program learnt its name as it was registered, and saw the stop request.
    const std::string log = Log("marnockdemo");
    EXPECT_NE(log.find("service \"MarnockDemo\" running"), std::string::npos) << log;
    // Signal 15 is SIGTERM, the signal the stop request reached the program as.
    EXPECT_NE(log.find("stopping on signal 15"), std::string::npos) << log;
}

TEST_F(ServiceControlTest, StartFailsWithTheReasonAndLeavesNothingRunning) {
    // Lowering the start time-out to 300 ms lets the "Mute" case fail quickly. Its process sleeps
    // 600000 ms, far past that time-out.
    platform::SetServiceStartTimeoutForTests(300);
    // A data file at a valid path, whose start must fail as a bad executable format rather than as
    // a missing file.
    std::ofstream(root.DriveC() + "/Program Files/Brenmoor/data.bin") << "no program";
    // Both services are installed through the demo program and only opened in the loop.
    ASSERT_EQ(RunDemo("demo-service", {"install", "--name", "Crashy", "--crash-on-start"}), 0);
    ASSERT_EQ(RunDemo("demo-service", {"install", "--name", "Off", "--start", "disabled"}), 0);
    const struct {
        const char* name;
        std::string imagePath;  // empty: installed above
        std::uint32_t error;
    } cases[] = {
        {"Crashy", "", platform::kErrorProcessAborted},
        {"Off", "", platform::kErrorServiceDisabled},
        {"Gone", "C:\\Program Files\\Brenmoor\\gone.exe", platform::kErrorFileNotFound},
        {"Data", "\"C:\\Program Files\\Brenmoor\\data.bin\"", platform::kErrorBadExeFormat},
        // A program that never says it runs is no service: ended after the start time-out.
        {"Mute", "\"" + demo.driver + "\" --sleep 600000", platform::kErrorServiceRequestTimeout},
    };
    // Each case must fail with its own error, leave the state at Stopped, and leave no process
    // running from the root. That holds even for the process the time-out had to end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ServiceHandle service;
        if (!c.imagePath.empty()) {
            ASSERT_TRUE(scm.CreateService(c.name, "", platform::kServiceWin32OwnProcess,
                                          platform::kServiceDemandStart, c.imagePath, "", service));
        } else {
            ASSERT_TRUE(scm.OpenService(c.name, service));
        }
        EXPECT_FALSE(service.Start());
        EXPECT_EQ(platform::GetLastError(), c.error);
        EXPECT_EQ(State(service), platform::kServiceStopped);
        EXPECT_TRUE(testing_support::NoneRunningFrom(root.Dir()));
    }
}

TEST_F(ServiceControlTest, RunningServiceIsDeletedOnceItHasStopped) {
    ASSERT_EQ(RunDemo("demo-service", {"install"}), 0);
    platform::ServiceHandle service;
    ASSERT_TRUE(scm.OpenService("MarnockDemo", service));
    ASSERT_TRUE(service.Start());
    // Deleting a running service succeeds but only marks it: the key stays and holds a DeleteFlag
    // of 1.
    ASSERT_TRUE(service.Delete());
    std::uint32_t flag = 0;
    EXPECT_EQ(Key("MarnockDemo").QueryDword("DeleteFlag", flag), 0u);
    EXPECT_EQ(flag, 1u);

    platform::ServiceHandle again;
    // While the mark stands, the name cannot be reused, and the service refuses further deletion
    // and configuration changes.
    EXPECT_FALSE(scm.CreateService("MarnockDemo", "", platform::kServiceWin32OwnProcess,
                                   platform::kServiceDemandStart, "C:\\x.exe", "", again));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorServiceMarkedForDelete);
    EXPECT_FALSE(service.Delete());
    EXPECT_EQ(platform::GetLastError(), platform::kErrorServiceMarkedForDelete);
    EXPECT_FALSE(
        service.ChangeConfig(platform::kServiceNoChange, platform::kServiceAutoStart, {}, {}, {}));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorServiceMarkedForDelete);
    // The mark does not stop the process; the service keeps running.
    EXPECT_EQ(State(service), platform::kServiceRunning);

    platform::ServiceStatus status;
    // Once the process has ended, the service and its key are gone, even though this test still
    // holds the service handle open.
    ASSERT_TRUE(service.Control(platform::kServiceControlStop, status));
    ASSERT_TRUE(testing_support::NoneRunningFrom(root.Dir()));
    EXPECT_FALSE(scm.OpenService("MarnockDemo", again));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorServiceDoesNotExist);
    EXPECT_FALSE(Key("MarnockDemo").IsOpen());
}

TEST_F(ServiceControlTest, StateComesFromTheRecordedProcessNotFromItsIdAlone) {
    platform::ServiceHandle service;
    ASSERT_TRUE(scm.CreateService("Probe", "", platform::kServiceWin32OwnProcess,
                                  platform::kServiceDemandStart, "C:\\probe.exe", "", service));
    std::uint64_t startTime = 0;
    // The test's own process serves as a live process whose id and start time are known.
    ASSERT_TRUE(platform::process_detail::ProcessStartTime(getpid(), startTime));
    const std::string dir = root.Root() + "/services/probe";
    fs::create_directories(dir);
    const std::string self = std::to_string(getpid());
    // In each case, "process" holds the started process's id and start time, and "running" holds
    // them once the program has reported running.
    const struct {
        std::string process;
        std::string running;
        std::uint32_t state;
    } cases[] = {
        // The id lives, but it is another process than the one that was started.
        {self + " " + std::to_string(startTime + 1), "", platform::kServiceStopped},
        {self + " " + std::to_string(startTime), "", platform::kServiceStartPending},
        {self + " " + std::to_string(startTime), self + " " + std::to_string(startTime),
         platform::kServiceRunning},
        {"garbage", "", platform::kServiceStopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.process + " / " + c.running);
        // Rewritten for every case, and the previous case's "running" file is removed, so only
        // this case's files decide the state.
        std::ofstream(dir + "/process") << c.process << "\n";
        fs::remove(dir + "/running");
        if (!c.running.empty()) {
            std::ofstream(dir + "/running") << c.running << "\n";
        }
        platform::ServiceStatus status;
        ASSERT_TRUE(service.QueryStatus(status));
        EXPECT_EQ(status.currentState, c.state);
        // A process id is reported exactly when the state is not Stopped.
        EXPECT_EQ(status.processId != 0, c.state != platform::kServiceStopped);
    }
}

TEST_F(ServiceControlTest, EnumerationListsServicesNotDriversAndOnlyAProgramStartedAsOneReports) {
    platform::RegKey driver;
    ASSERT_EQ(platform::RegKey::Create(platform::RootKey::kLocalMachine,
                                       std::string(platform::kServicesKey) + "\\Ser2pl", driver),
              0u);
    // This type marks the key as a kernel driver, which EnumServices leaves out although the key
    // sits among the services.
    driver.SetDword("Type", platform::kServiceKernelDriver);
    platform::ServiceHandle service;
    for (const char* name : {"beta", "Alpha"}) {
        ASSERT_TRUE(scm.CreateService(name, "", platform::kServiceWin32OwnProcess,
                                      platform::kServiceDemandStart, "C:\\x.exe", "", service));
    }
    std::vector<std::string> names;
    ASSERT_TRUE(scm.EnumServices(names));
    // Listed in name order, not in the order of creation.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta"}));

    // The test process was not started as a service, so it has no service name and cannot report
    // running.
    EXPECT_EQ(platform::CurrentServiceName(), "");
    EXPECT_FALSE(platform::ReportServiceRunning());
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFailedServiceControllerConnect);
}

}  // namespace
