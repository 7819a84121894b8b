// The services group's behaviour on both systems, with a small service program of the tests'
// own: creation, starts and stops, start types, deletion, and the errors of each.
#include "platform/services/service_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/processes/process.h"
#include "tests/support/scratch.h"
#include "tests/support/wine.h"

#ifdef _WIN32
#include "platform/base/windows_win32.h"
#endif

namespace {

// Upper-cases byte by byte. Each char goes to toupper as unsigned char, because a negative char
// value there is undefined behaviour.
std::string AsciiUpper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Wine's own differences from Windows are noted where a test meets them.
using testing_support::UnderWine;

// The quoted path of the test service program, in the same folder as the running test binary.
// QueryConfig must return exactly this string, quotes included.
std::string TestServiceCommandLine() {
    return "\"" + platform::FolderOf(platform::GetModuleFileName()) + "\\" + MARNOCK_TEST_SERVICE +
           "\"";
}

class ServiceControlTest : public testing::Test {
protected:
    // scratch is declared before name, so it is built in time for name's initializer to use it.
    ServiceControlTest() : name(scratch.Name("Svc")) { EXPECT_TRUE(scm.Open()); }
    // The machine's services outlive the test program under Windows: whatever the test left
    // is stopped and deleted.
    ~ServiceControlTest() override {
        // Only this fixture's own service name is cleaned up. A failed OpenService means nothing
        // was left.
        platform::ServiceHandle left;
        if (scm.OpenService(name, left)) {
            platform::ServiceStatus status;
            left.Control(platform::kServiceControlStop, status);
            // Deleting a running service only marks it, so waiting for Stopped first lets Delete
            // take effect at once. The results are ignored because the service may already be
            // stopped.
            WaitForState(left, platform::kServiceStopped);
            left.Delete();
        }
    }

    // Every test's main service has the same type, start type, program, default account and
    // display name.
    bool Create(platform::ServiceHandle& service) {
        return scm.CreateService(name, DisplayName(), platform::kServiceWin32OwnProcess,
                                 platform::kServiceDemandStart, TestServiceCommandLine(), "",
                                 service);
    }
    // Display names are unique on the machine too, as Windows keeps them (1078 otherwise).
    std::string DisplayName() const { return name + " display"; }
    static std::uint32_t State(const platform::ServiceHandle& service) {
        platform::ServiceStatus status;
        EXPECT_TRUE(service.QueryStatus(status));
        return status.currentState;
    }
    // A stop is asked for and reported in passing; the state it comes to is what is checked.
    static std::uint32_t WaitForState(const platform::ServiceHandle& service,
                                      std::uint32_t wanted) {
        // Polls every 20 ms, up to 1500 times (about 30 s), and returns the last state read, so
        // callers compare it with the state they wanted.
        std::uint32_t state = State(service);
        for (int i = 0; i < 1500 && state != wanted; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            state = State(service);
        }
        return state;
    }

    testing_support::Scratch scratch;
    const std::string name;
    platform::ServiceManager scm;
};

TEST_F(ServiceControlTest, StartsRunsAndStopsWithTheErrorsOfEachState) {
    platform::ServiceHandle service;
    ASSERT_TRUE(Create(service)) << platform::GetLastError();
    EXPECT_EQ(State(service), platform::kServiceStopped);

    ASSERT_TRUE(service.Start()) << platform::GetLastError();
    platform::ServiceStatus status;
    ASSERT_TRUE(service.QueryStatus(status));
    EXPECT_EQ(status.currentState, platform::kServiceRunning);
    EXPECT_EQ(status.serviceType, platform::kServiceWin32OwnProcess);
    // A running service reports the id of its process.
    EXPECT_NE(status.processId, 0u);

    EXPECT_FALSE(service.Start());
    EXPECT_EQ(platform::GetLastError(), platform::kErrorServiceAlreadyRunning);

    // Control returns while the service is still stopping, so the final state is reached through
    // WaitForState.
    ASSERT_TRUE(service.Control(platform::kServiceControlStop, status)) << platform::GetLastError();
    EXPECT_NE(status.currentState, platform::kServiceRunning);
    EXPECT_EQ(WaitForState(service, platform::kServiceStopped), platform::kServiceStopped);
    EXPECT_FALSE(service.Control(platform::kServiceControlStop, status));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorServiceNotActive);

    // Stopped, it starts again.
    ASSERT_TRUE(service.Start()) << platform::GetLastError();
    EXPECT_EQ(State(service), platform::kServiceRunning);
}

// Starts the service program as a plain process, not through the service manager, and waits up to
// 30000 ms; a Wait result of 0 means it ended in time.
TEST(ServiceProgram, AProgramNotStartedAsAServiceIsToldSo) {
    const testing_support::Scratch scratch;
    platform::ProcessInformation info;
    ASSERT_TRUE(platform::CreateProcess({}, TestServiceCommandLine(), false, 0, {}, {}, info))
        << platform::GetLastError();
    ASSERT_EQ(info.process.Wait(30000), 0u);
    std::uint32_t code = 0;
    ASSERT_TRUE(info.process.GetExitCode(code));
    // test_service returns 3 only when RunAsService failed with the no-service-controller error.
    EXPECT_EQ(code, 3u);  // told 1063: not started as a service
}

TEST_F(ServiceControlTest, ConfigIsReadBackAsCreatedAndAsChanged) {
    platform::ServiceHandle service;
    ASSERT_TRUE(Create(service)) << platform::GetLastError();
    platform::ServiceConfig config;
    ASSERT_TRUE(service.QueryConfig(config)) << platform::GetLastError();
    EXPECT_EQ(config.serviceType, platform::kServiceWin32OwnProcess);
    EXPECT_EQ(config.startType, platform::kServiceDemandStart);
    EXPECT_EQ(config.binaryPathName, TestServiceCommandLine());
    // The empty account given to CreateService reads back as LocalSystem.
    EXPECT_EQ(config.serviceStartName, platform::kLocalSystem);
    EXPECT_EQ(config.displayName, DisplayName());

    // Moves through auto, disabled and back to demand start, reading each change back.
    for (const std::uint32_t startType :
         {platform::kServiceAutoStart, platform::kServiceDisabled, platform::kServiceDemandStart}) {
        ASSERT_TRUE(service.ChangeConfig(platform::kServiceNoChange, startType, {}, {}, {}))
            << startType << ": " << platform::GetLastError();
        ASSERT_TRUE(service.QueryConfig(config));
        EXPECT_EQ(config.startType, startType);
        // What was not named stays as it was.
        EXPECT_EQ(config.binaryPathName, TestServiceCommandLine()) << startType;
        EXPECT_EQ(config.displayName, DisplayName()) << startType;
    }
}

TEST_F(ServiceControlTest, DisabledServiceDoesNotStart) {
    platform::ServiceHandle service;
    ASSERT_TRUE(Create(service)) << platform::GetLastError();
    ASSERT_TRUE(
        service.ChangeConfig(platform::kServiceNoChange, platform::kServiceDisabled, {}, {}, {}));
    // A disabled service refuses to start with its own error and stays Stopped.
    EXPECT_FALSE(service.Start());
    EXPECT_EQ(platform::GetLastError(), platform::kErrorServiceDisabled);
    EXPECT_EQ(State(service), platform::kServiceStopped);
}

TEST_F(ServiceControlTest, ServiceIsFoundWithoutRegardToCaseAndCreatedOnce) {
    platform::ServiceHandle service;
    ASSERT_TRUE(Create(service)) << platform::GetLastError();
    platform::ServiceHandle again;
    // The same name is refused while the first service exists.
    EXPECT_FALSE(Create(again));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorServiceExists);

    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    platform::ServiceHandle opened;
    // The upper-cased name opens the service, and Name() gives the original casing.
    ASSERT_TRUE(scm.OpenService(upper, opened)) << platform::GetLastError();
    EXPECT_EQ(opened.Name(), name);

    std::vector<std::string> names;
    ASSERT_TRUE(scm.EnumServices(names)) << platform::GetLastError();
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
}

TEST_F(ServiceControlTest, NamesAndDisplayNamesAreUniqueTogether) {
    platform::ServiceHandle first;
    ASSERT_TRUE(Create(first)) << platform::GetLastError();
    const std::string second = scratch.Name("Other");
    const std::string secondDisplay = second + " display";
    struct Case {
        const char* what;
        std::string name;
        std::string display;
        // Wine's service manager holds a display name against other display names only.
        bool wineTakesIt;
    };
    // Each case crosses a second, new name or display name with the first service's name or
    // display name. Wine does not refuse the last two.
    const Case taken[] = {
        {"another's display name", second, DisplayName(), false},
        {"another's display name in other case", second, AsciiUpper(DisplayName()), false},
        {"another's name as display name", second, name, true},
        {"another's display name as name", DisplayName(), secondDisplay, true},
    };
    for (const Case& c : taken) {
        if (c.wineTakesIt && UnderWine()) {
            continue;
        }
        SCOPED_TRACE(c.what);
        platform::ServiceHandle service;
        const bool created = scm.CreateService(c.name, c.display, platform::kServiceWin32OwnProcess,
                                               platform::kServiceDemandStart,
                                               TestServiceCommandLine(), "", service);
        EXPECT_FALSE(created);
        EXPECT_EQ(platform::GetLastError(), platform::kErrorDuplicateServiceName);
        // A service created here despite the expectation would outlive the test, because the
        // destructor only removes name, so it is deleted at once.
        if (created) {
            service.Delete();
        }
    }

    platform::ServiceHandle other;
    ASSERT_TRUE(scm.CreateService(second, secondDisplay, platform::kServiceWin32OwnProcess,
                                  platform::kServiceDemandStart, TestServiceCommandLine(), "",
                                  other))
        << platform::GetLastError();
    // A display name already used by another service is refused on change as well as on creation.
    EXPECT_FALSE(other.ChangeConfig(platform::kServiceNoChange, platform::kServiceNoChange, {}, {},
                                    DisplayName()));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorDuplicateServiceName);
    // A service's own name and display name stay its own.
    EXPECT_TRUE(other.ChangeConfig(platform::kServiceNoChange, platform::kServiceNoChange, {}, {},
                                   second))
        << platform::GetLastError();
    // Deleted here because the fixture's destructor only removes name.
    EXPECT_TRUE(other.Delete()) << platform::GetLastError();
}

TEST_F(ServiceControlTest, MissingOrMisnamedServiceIsNotOpened) {
    platform::ServiceHandle service;
    // Nothing has been created yet in this test, so the fixture's unique name does not exist, and
    // the failed open leaves the handle closed.
    EXPECT_FALSE(scm.OpenService(name, service));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorServiceDoesNotExist);
    EXPECT_FALSE(service.IsOpen());
    // An empty name and names holding either separator are invalid, not absent.
    for (const std::string& misnamed : {std::string(), name + "\\Part", name + "/Part"}) {
        EXPECT_FALSE(scm.OpenService(misnamed, service)) << misnamed;
        EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidName) << misnamed;
    }
}

TEST_F(ServiceControlTest, DeletedServiceIsMarkedWhileItsHandleIsOpenAndGoneAfter) {
    platform::ServiceHandle service;
    ASSERT_TRUE(Create(service)) << platform::GetLastError();
    // The service is stopped but its handle is still open, so Delete only marks it.
    ASSERT_TRUE(service.Delete()) << platform::GetLastError();

    // Windows refuses to start a service marked for deletion (1072); Wine starts it, so that
    // check is left out under Wine.
    if (!UnderWine()) {
        EXPECT_FALSE(service.Start());
        EXPECT_EQ(platform::GetLastError(), platform::kErrorServiceMarkedForDelete);
    }
    EXPECT_FALSE(
        service.ChangeConfig(platform::kServiceNoChange, platform::kServiceAutoStart, {}, {}, {}));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorServiceMarkedForDelete);
    EXPECT_FALSE(service.Delete());
    EXPECT_EQ(platform::GetLastError(), platform::kErrorServiceMarkedForDelete);

    // Closing the last handle removes the marked service, so the open fails and the name can be
    // used again.
    service.Close();
    platform::ServiceHandle opened;
    EXPECT_FALSE(scm.OpenService(name, opened));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorServiceDoesNotExist);
    // The name is free again.
    ASSERT_TRUE(Create(service)) << platform::GetLastError();
}

TEST_F(ServiceControlTest, RunningServiceIsDeletedWhenItStops) {
    platform::ServiceHandle service;
    ASSERT_TRUE(Create(service)) << platform::GetLastError();
    ASSERT_TRUE(service.Start()) << platform::GetLastError();
    ASSERT_TRUE(service.Delete()) << platform::GetLastError();
    // The deletion mark leaves the running service running, and the name stays taken.
    EXPECT_EQ(State(service), platform::kServiceRunning);
    platform::ServiceHandle again;
    EXPECT_FALSE(Create(again));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorServiceMarkedForDelete);

    platform::ServiceStatus status;
    ASSERT_TRUE(service.Control(platform::kServiceControlStop, status)) << platform::GetLastError();
    EXPECT_EQ(WaitForState(service, platform::kServiceStopped), platform::kServiceStopped);
    service.Close();
    // Windows removes the service once it has stopped and its last handle is closed. Wine
    // removes it only when the service's process has ended as well, a moment after the process
    // reported STOPPED, so under Wine the test gives that process time to end.
    bool opened = scm.OpenService(name, again);
    // Repeats only under Wine, for up to 1500 tries of 20 ms each. The handle just opened is
    // closed before each wait, because an open handle would itself keep the service from being
    // removed.
    for (int i = 0; opened && UnderWine() && i < 1500; ++i) {
        again.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        opened = scm.OpenService(name, again);
    }
    EXPECT_FALSE(opened);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorServiceDoesNotExist);
}

}  // namespace
