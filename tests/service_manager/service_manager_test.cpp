// The service control wrapper against real service processes: the cache, install, start, stop,
// remove, their waits and what each does when the service misbehaves.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/registry/registry.h"
#include "platform/services/service_control.h"
#include "service_manager/service_manager.h"
#include "tests/service_manager/demo_programs.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::DemoPrograms;
using testing_support::NoneRunningFrom;
using testing_support::ProcessesRunningFrom;

// Short polls; time-outs long enough for a busy machine unless a test shortens one.
CService::Timings QuickTimings() {
    // Fields not set here, such as installTimeout and installGrace, keep the CService::Timings
    // defaults. Tests that need a shorter wait copy this and change one field before any call that
    // waits on it.
    CService::Timings t;
    t.startPoll = 10;
    t.stopSettle = 10;
    t.stopPoll = 10;
    t.stopTimeout = 20000;
    return t;
}

class ServiceManagerTest : public testing::Test {
protected:
    // The cache is emptied and quick timings are installed before any test asks for a service, so
    // no CService object or timing carries over from an earlier test.
    ServiceManagerTest() : demo(DemoPrograms::PlaceIn(root)) {
        CServiceManager::ResetForTests();
        CService::SetTimingsForTests(QuickTimings());
    }
    // The processes started from the temporary root are killed first, so a stubborn service
    // process cannot outlive its test. Only then are the default timings restored and the cache
    // emptied.
    ~ServiceManagerTest() override {
        testing_support::KillProcessesRunningFrom(root.Dir());
        CService::SetTimingsForTests(CService::Timings{});
        CServiceManager::ResetForTests();
    }

    // The reference is held by the singleton's cache, so names that differ only in case give the
    // same object.
    CService& Service(const std::string& name) {
        return CServiceManager::Instance().GetService(name);
    }
    // Goes through the service control layer directly rather than through CService, so a test
    // checks what was really stored. EXPECT rather than ASSERT is used because the helper returns
    // a value; on failure a default-constructed config comes back.
    platform::ServiceConfig Config(const std::string& name) {
        platform::ServiceHandle handle;
        platform::ServiceConfig config;
        EXPECT_TRUE(CServiceManager::Instance().Scm().OpenService(name, handle));
        EXPECT_TRUE(handle.QueryConfig(config));
        return config;
    }
    platform::ServiceStatus Status(const std::string& name) {
        platform::ServiceHandle handle;
        platform::ServiceStatus status;
        EXPECT_TRUE(CServiceManager::Instance().Scm().OpenService(name, handle));
        EXPECT_TRUE(handle.QueryStatus(status));
        return status;
    }
    // The return values of Open and QueryString are ignored, so an absent key or value yields "".
    // Tests read that as "the demo program never recorded anything".
    std::string Recorded(const char* value) {
        platform::RegKey key;
        std::string text;
        platform::RegKey::Open(platform::RootKey::kLocalMachine,
                               "SOFTWARE\\Brenmoor\\DemoDriverSetup", key);
        key.QueryString(value, text);
        return text;
    }

    testing_support::TempSysroot root;
    DemoPrograms demo;
};

// For an absent service, Start and Stop report failure. Remove reports success because nothing is
// left to remove, and RunsAsLocalSystem answers true.
TEST_F(ServiceManagerTest, CacheIgnoresCaseAndAnAbsentServiceAnswersAsSpecified) {
    CService& service = Service("MarnockDemo");
    EXPECT_EQ(&Service("MARNOCKDEMO"), &service);
    EXPECT_FALSE(service.Exists());
    EXPECT_EQ(service.BinaryPath(), "");
    EXPECT_FALSE(service.IsRunning());
    EXPECT_TRUE(service.RunsAsLocalSystem());
    EXPECT_FALSE(service.Start());
    EXPECT_FALSE(service.Stop());
    EXPECT_TRUE(service.Remove());
}

// The second Install passes the driver instead. It still returns true, and the empty CommandLine
// value shows the driver never ran.
TEST_F(ServiceManagerTest, InstallRunsTheExecutableOnceAndSetsItToStartAutomatically) {
    CService& service = Service("MarnockDemo");
    ASSERT_TRUE(service.Install(demo.service, "install"));
    EXPECT_TRUE(service.Exists());
    EXPECT_EQ(service.BinaryPath(), demo.service);
    EXPECT_EQ(Config("MarnockDemo").startType, platform::kServiceAutoStart);
    EXPECT_TRUE(service.RunsAsLocalSystem());
    // Installed already: nothing runs, not even another program.
    EXPECT_TRUE(service.Install(demo.driver, "install"));
    EXPECT_EQ(Recorded("CommandLine"), "");
}

// Install time-outs are cut to 300 ms so the hanging cases end quickly.
TEST_F(ServiceManagerTest, InstallThatRegistersNothingFailsOnceTheExecutableIsGone) {
    CService::Timings t = QuickTimings();
    t.installTimeout = 300;
    t.installGrace = 300;
    CService::SetTimingsForTests(t);
    const struct {
        std::string program;
        const char* switches;
    } cases[] = {
        {demo.service, "install --skip-register"},
        {demo.service, "install --hang"},   // ends on the console control event
        {demo.stubborn, "install --hang"},  // ignores it and is terminated
        {"C:\\Program Files\\Brenmoor\\missing", "install"},
    };
    // The same cached object is reused in every round. Each failed install must leave no service
    // and no process, so each case starts from nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " " + c.switches);
        CService& service = Service("MarnockDemo");
        EXPECT_FALSE(service.Install(c.program, c.switches));
        EXPECT_FALSE(service.Exists());
        EXPECT_TRUE(NoneRunningFrom(root.Dir()));
    }
}

// Install fails because the driver registers nothing, but the driver still records the arguments
// it got. The command line is the quoted path, a space and the switches, which is 3 characters
// besides the path. A 40-character path leaves 1023 - 43 = 980 'x's.
TEST_F(ServiceManagerTest, InstallCutsALongCommandLineAt1023Characters) {
    const std::string switches(1100, 'x');
    EXPECT_FALSE(Service("Long").Install(demo.driver, switches));
    const std::size_t kept = 1023 - (demo.driver.size() + 3);
    EXPECT_EQ(Recorded("CommandLine"), std::string(kept, 'x'));
}

TEST_F(ServiceManagerTest, StartAndStopARealService) {
    CService& service = Service("MarnockDemo");
    ASSERT_TRUE(service.Install(demo.service, "install"));
    ASSERT_TRUE(service.Start());
    EXPECT_TRUE(service.IsRunning());
    const auto first = ProcessesRunningFrom(root.Dir());
    ASSERT_EQ(first.size(), 1u);
    // Running already: true, and no second process.
    EXPECT_TRUE(service.Start());
    EXPECT_EQ(ProcessesRunningFrom(root.Dir()), first);

    EXPECT_TRUE(service.Stop());
    EXPECT_FALSE(service.IsRunning());
    EXPECT_TRUE(NoneRunningFrom(root.Dir()));
    EXPECT_TRUE(service.Stop());  // stopped already
}

TEST_F(ServiceManagerTest, StartWaitsForAStoppingServiceAndThenStartsIt) {
    CService& service = Service("MarnockDemo");
    // A 700 ms stop delay keeps the service in the stop-pending state long enough for Start to
    // find it there.
    ASSERT_TRUE(service.Install(demo.service, "install --stop-delay 700"));
    ASSERT_TRUE(service.Start());
    const std::uint32_t before = Status("MarnockDemo").processId;

    platform::ServiceHandle handle;
    platform::ServiceStatus status;
    ASSERT_TRUE(CServiceManager::Instance().Scm().OpenService("MarnockDemo", handle));
    // The stop goes straight through the handle, not through CService::Stop, so nothing waits for
    // it and the service is still stopping when Start is called.
    ASSERT_TRUE(handle.Control(platform::kServiceControlStop, status));
    ASSERT_EQ(status.currentState, platform::kServiceStopPending);

    // Start has to wait until the stop completes and then launch the program again; the new
    // process id proves a fresh process.
    ASSERT_TRUE(service.Start());
    status = Status("MarnockDemo");
    EXPECT_EQ(status.currentState, platform::kServiceRunning);
    EXPECT_NE(status.processId, before);
}

TEST_F(ServiceManagerTest, ServiceThatIgnoresStopRequestsMakesStopAndRemoveFail) {
    CService::Timings t = QuickTimings();
    // A 200 ms stop time-out makes Stop give up quickly on the program that ignores stop requests.
    t.stopTimeout = 200;
    CService::SetTimingsForTests(t);
    CService& service = Service("MarnockDemoStubborn");
    ASSERT_TRUE(service.Install(demo.stubborn, "install"));
    ASSERT_TRUE(service.Start());
    EXPECT_FALSE(service.Stop());
    EXPECT_EQ(Status("MarnockDemoStubborn").currentState, platform::kServiceStopPending);
    // Remove fails while the service cannot be stopped, and the service keeps its configuration.
    EXPECT_FALSE(service.Remove());
    EXPECT_TRUE(service.Exists());
    EXPECT_EQ(Config("MarnockDemoStubborn").binaryPathName, demo.stubborn);
}

TEST_F(ServiceManagerTest, RemoveStopsAndDeletesAndInstallBringsItBack) {
    CService& service = Service("MarnockDemo");
    ASSERT_TRUE(service.Install(demo.service, "install"));
    ASSERT_TRUE(service.Start());
    // Remove stops the running service before deleting it; afterwards the service can no longer be
    // opened, and a new Install recreates it.
    ASSERT_TRUE(service.Remove());
    EXPECT_FALSE(service.Exists());
    EXPECT_TRUE(NoneRunningFrom(root.Dir()));
    platform::ServiceHandle handle;
    EXPECT_FALSE(CServiceManager::Instance().Scm().OpenService("MarnockDemo", handle));
    ASSERT_TRUE(service.Install(demo.service, "install"));
    EXPECT_TRUE(service.Exists());
}

// A caller killed inside a start or a stop, at each point where that matters (see
// MARNOCK_CRASH_AT_SERVICE_STEP in platform/services/service_runtime_posix.h), then what the
// recovery does for it: the service is removed. No process that runs the service's program
// outlives that, a start killed before its gate opened never ran the program, and the state file
// a killed write left half written is gone.
TEST_F(ServiceManagerTest, CallerKilledInsideStartOrStopLeavesNothingThatRemoveDoesNotEnd) {
    // "written" is the only step that appears both inside a start and inside a stop. The mute case
    // is killed after release while its program never reports running.
    const struct {
        const char* step;
        bool stop;  // killed inside a stop of the running service, else inside its start
        bool mute;  // a program that never reports running: the start stays pending
    } cases[] = {
        {"spawned", false, false}, {"recorded", false, false}, {"released", false, false},
        {"released", false, true}, {"written", false, false},  {"written", true, false},
    };
    const std::string services = root.Root() + "/services";
    // Collects the names of files under the services folder that contain ".new.", meaning state
    // files whose write was cut short; the result is empty when none are left.
    const auto leftovers = [&services] {
        std::string names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(services)) {
            const std::string name = entry.path().filename().string();
            names += name.find(".new.") != std::string::npos ? name + " " : "";
        }
        return names;
    };
    int index = 0;
    for (const auto& c : cases) {
        // Each case gets its own service name, so nothing a killed caller left behind affects the
        // next case.
        const std::string name = "Crashed" + std::to_string(index++);
        SCOPED_TRACE(name + (c.stop ? " stop" : " start") + " killed at " + c.step);
        CService& service = Service(name);
        platform::ServiceConfig config;
        config.serviceType = platform::kServiceWin32OwnProcess;
        config.startType = platform::kServiceDemandStart;
        // In the mute case the driver sleeps for 600 s instead of reporting running, so the start
        // stays pending.
        config.binaryPathName = c.mute ? "\"" + demo.driver + "\" --sleep 600000" : demo.service;
        // Restore creates the service straight from a config, without running an installer.
        ASSERT_TRUE(service.Restore(config));
        if (c.stop) {
            ASSERT_TRUE(service.Start());
        }
        // The child process makes the call and is expected to be killed at the named step; the
        // parent then checks what it left behind.
        const pid_t caller = fork();
        if (caller == 0) {
            setenv("MARNOCK_CRASH_AT_SERVICE_STEP", c.step, 1);
            c.stop ? service.Stop() : service.Start();
            // _exit skips the test framework's exit handlers in the child. A child that was not
            // killed exits normally, and the WIFSIGNALED check below fails.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(caller, &status, 0), caller);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the caller was not killed there";
        // Only a kill at "written" leaves a half-written file.
        EXPECT_EQ(leftovers().empty(), std::string(c.step) != "written") << leftovers();
        // The program has run if the kill came inside a stop of a started service, or inside a
        // start after the "released" step.
        const bool ran = c.stop || std::string(c.step) == "released";
        if (!ran) {
            EXPECT_TRUE(NoneRunningFrom(root.Dir()));
            EXPECT_EQ(testing_support::ReadFile(services + "/" + name + "/output.log"), "");
        } else if (c.mute) {
            // Nobody waits for this start any more; a stop ends it all the same.
            EXPECT_EQ(Status(name).currentState, platform::kServiceStartPending);
        }
        // Remove must end any process and delete any leftover file, whichever step the caller died
        // at.
        EXPECT_TRUE(service.Remove());
        EXPECT_FALSE(service.Exists());
        EXPECT_TRUE(ProcessesRunningFrom(root.Dir()).empty());
        EXPECT_EQ(leftovers(), "");
    }
}

// Each case creates its service through the control layer with the given account, so only the
// account decides the answer.
TEST_F(ServiceManagerTest, LocalSystemIsRecognisedInAnyCase) {
    const struct {
        const char* account;
        bool localSystem;
    } cases[] = {
        {"LocalSystem", true},
        {"localsystem", true},
        {"LOCALSYSTEM", true},
        {".\\clerk", false},
        {"NT AUTHORITY\\LocalService", false},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string name = "Account" + std::to_string(index++);
        platform::ServiceHandle handle;
        // The empty second argument is passed to CreateService exactly as the other arguments are;
        // the lookup goes by the name.
        ASSERT_TRUE(CServiceManager::Instance().Scm().CreateService(
            name, "", platform::kServiceWin32OwnProcess, platform::kServiceDemandStart,
            demo.service, c.account, handle));
        EXPECT_EQ(Service(name).RunsAsLocalSystem(), c.localSystem) << c.account;
    }
}

}  // namespace
