// The service actions against real service processes: install, remove, start and stop, their
// messages and failure codes, and rollbacks that leave the service manager as it was.
#include <gtest/gtest.h>
#include <cctype>

#include "actions/action_factory.h"
#include "actions/csd_com_dll.h"
#include "actions/csd_install_usb_driver.h"
#include "actions/csd_run_program.h"
#include "actions/csd_service_actions.h"
#include "service_manager/service_manager.h"
#include "tests/actions/action_fixture.h"
#include "tests/service_manager/demo_programs.h"
#include "ui/console_ui.h"
#include "ui/string_table.h"

namespace {

using testing_support::ActionTest;
using testing_support::DemoPrograms;
using testing_support::NoneRunningFrom;

// Service image path with the %DemoDir% variable left unexpanded. The fixture sets DemoDir, so the
// install action expands it at run time, and the install test expects exactly demo.service back
// from the service manager.
constexpr char kServicePath[] = "%DemoDir%\\demo-service";

// Pastes the parameters in as raw XML. For example, Element("runprogram", "<NoWait>1</NoWait>")
// gives <Action type="runprogram"><NoWait>1</NoWait></Action>. Callers must pass well-formed
// fragments.
std::string Element(const std::string& type, const std::string& parameters) {
    return "<Action type=\"" + type + "\">" + parameters + "</Action>";
}
// Puts the name in a Service element and appends extra after it. For example,
// ServiceElement("startservice", "Svc") yields <Action
// type="startservice"><Service>Svc</Service></Action>.
std::string ServiceElement(const std::string& type, const std::string& name,
                           const std::string& extra = "") {
    return Element(type, "<Service>" + name + "</Service>" + extra);
}

// Fixture that places the demo service programs under the test root and exposes them through the
// DemoDir variable. It resets the service manager singleton on the way in and on the way out, so a
// service one test registers is not cached into the next.
class ServiceActionTest : public ActionTest {
protected:
    // root comes from the ActionTest base, which is constructed first, so demo can be placed
    // inside it. Quick(20000) then gives 20-second start and stop time-outs with 10 ms polls.
    ServiceActionTest() : demo(DemoPrograms::PlaceIn(root)) {
        engine->SetVariable("DemoDir", demo.folder);
        CServiceManager::ResetForTests();
        Quick(20000);
    }
    // Teardown order matters. Actions are cleared first, then any demo process still running from
    // the root is killed. Timings go back to their defaults because they are static and would
    // otherwise carry into later tests. The manager is reset last.
    ~ServiceActionTest() override {
        set.Clear();
        testing_support::KillProcessesRunningFrom(root.Dir());
        CService::SetTimingsForTests(CService::Timings{});
        CServiceManager::ResetForTests();
    }

    // Short polls; time-outs long enough for a busy machine unless a test shortens them.
    static void Quick(std::uint32_t timeout) {
        // The one timeout value is used for both starting and stopping. For example, Quick(200)
        // makes a stop request give up after 200 ms.
        CService::Timings t;
        t.startTimeout = timeout;
        t.startPoll = 10;
        t.stopSettle = 10;
        t.stopPoll = 10;
        t.stopTimeout = timeout;
        CService::SetTimingsForTests(t);
    }
    // Returns the manager's own CService object for the name, by reference.
    CService& Service(const std::string& name) {
        return CServiceManager::Instance().GetService(name);
    }
    // Reads the registered configuration straight from the SCM rather than through CService. If
    // the service cannot be opened, a default-constructed config comes back, so the caller's
    // comparisons fail instead of crashing.
    platform::ServiceConfig Config(const std::string& name) {
        platform::ServiceHandle handle;
        platform::ServiceConfig config;
        if (CServiceManager::Instance().Scm().OpenService(name, handle)) {
            handle.QueryConfig(config);
        }
        return config;
    }
    // Registers a service as somebody else did, with a display name that shows whether it
    // was installed again.
    void PreRegister(const std::string& name, const std::string& imagePath) {
        // Goes through Scm() directly, so the manager's CService cache knows nothing of this
        // service. The callers reset the manager afterwards for that reason. The service is an
        // own-process, demand-start service with display name "Pre-existing".
        platform::ServiceHandle handle;
        ASSERT_TRUE(CServiceManager::Instance().Scm().CreateService(
            name, "Pre-existing", platform::kServiceWin32OwnProcess, platform::kServiceDemandStart,
            imagePath, "", handle));
    }
    // Folder and program paths of the demo services (service, stubborn), all under root.
    DemoPrograms demo;
};

// The mixed-case type names show that the factory looks types up without regard to case.
TEST_F(ServiceActionTest, FactoryMakesEachTypeAndLoadNeedsItsParameters) {
    EXPECT_NE(dynamic_cast<CsdInstallService*>(CreateAction("InstallService").get()), nullptr);
    EXPECT_NE(dynamic_cast<CsdRemoveService*>(CreateAction("REMOVESERVICE").get()), nullptr);
    EXPECT_NE(dynamic_cast<CsdStartService*>(CreateAction("startservice").get()), nullptr);
    EXPECT_NE(dynamic_cast<CsdStopService*>(CreateAction("StopService").get()), nullptr);
    EXPECT_NE(dynamic_cast<CsdRunProgram*>(CreateAction("RunProgram").get()), nullptr);
    EXPECT_NE(dynamic_cast<CsdRegisterComDll*>(CreateAction("RegisterComDll").get()), nullptr);
    EXPECT_NE(dynamic_cast<CsdUnregisterComDll*>(CreateAction("unregistercomdll").get()), nullptr);
    EXPECT_NE(dynamic_cast<CsdInstallUsbDriver*>(CreateAction("InstallUsbDriver").get()), nullptr);

    // %Nothing% expands to an empty string, so the InstallUsbDriver case shows that emptiness is
    // checked after variable expansion.
    engine->SetVariable("Nothing", "");
    const struct {
        std::string element;
        const char* line;
    } cases[] = {
        {Element("installservice", "<LocalPath>C:\\x.exe</LocalPath>"),
         "InstallService: Service name or LocalPath empty/missing."},
        {ServiceElement("installservice", "Svc"),
         "InstallService: Service name or LocalPath empty/missing."},
        {Element("removeservice", ""), "RemoveService: Service name empty/missing."},
        {Element("startservice", "<Service></Service>"),
         "StartService: Service name empty/missing."},
        {Element("stopservice", ""), "StopService: Service name empty/missing."},
        {Element("runprogram", "<NoWait>1</NoWait>"), "RunProgram: CommandLine empty/missing."},
        {Element("registercomdll", ""), "RegisterComDll: LocalPath empty/missing."},
        {Element("unregistercomdll", ""), "UnregisterComDll: LocalPath empty/missing."},
        {Element("installusbdriver", "<SourceUri>%Nothing%</SourceUri>"),
         "InstallUsbDriver: SourceUri empty/missing."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        // The failure code is cleared before each case so the expectation below proves that this
        // load set it to 1.
        engine->ReportFailure(0);
        EXPECT_FALSE(Load(c.element));
        EXPECT_TRUE(Logged(c.line));
        EXPECT_EQ(engine->Completion().FailureCode(), 1);
        // A rejected element adds nothing to the set.
        EXPECT_TRUE(set.Empty());
    }
    // The StopService load logs its parameters, here an empty name, before the validation rejects
    // it.
    EXPECT_TRUE(Logged("Loaded StopService: name=''"));
}

TEST_F(ServiceActionTest, ProgressTextsKeepTheParametersAsWritten) {
    // All seven elements load into one set, one action per element, in document order.
    ASSERT_TRUE(Load(
        ServiceElement("installservice", "Svc", "<LocalPath>%ProgramFiles%\\x.exe</LocalPath>") +
        ServiceElement("removeservice", "Svc") + ServiceElement("startservice", "Svc") +
        ServiceElement("stopservice", "Svc") +
        Element("runprogram", "<CommandLine>\"%WinDir%\\a b.exe\" /q</CommandLine>") +
        Element("registercomdll", "<LocalPath>%WinSysDir%\\c.dll</LocalPath>") +
        Element("unregistercomdll", "<LocalPath>%WinSysDir%\\c.dll</LocalPath>")));
    const char* expected[] = {
        "Installing service \"Svc\"...",
        "Removing service \"Svc\"...",
        "Starting service \"Svc\"...",
        "Stopping service \"Svc\"...",
        "Running program:\n\"%WinDir%\\a b.exe\" /q",
        "Registering \"%WinSysDir%\\c.dll\"...",
        "Unregistering \"%WinSysDir%\\c.dll\"...",
    };
    ASSERT_EQ(set.actions.size(), std::size(expected));
    for (std::size_t i = 0; i < set.actions.size(); ++i) {
        // Progress texts show the parameters as written, with variables such as %WinDir% left
        // unexpanded.
        EXPECT_EQ(set.actions[i]->ProgressText(), expected[i]);
        // Each of these action types is included in a reinstall.
        EXPECT_TRUE(set.actions[i]->IncludeInReinstall());
    }
    EXPECT_TRUE(Logged("Loaded StopService: name='Svc'"));
}

TEST_F(ServiceActionTest, InstalledAndStartedServiceIsStoppedAndRemovedOnRollback) {
    const auto before = Shot();
    // InstallSwitches is present but empty, and the install still registers the service.
    ASSERT_TRUE(Load(ServiceElement("installservice", "MarnockDemo",
                                    std::string("<LocalPath>") + kServicePath +
                                        "</LocalPath><InstallSwitches></InstallSwitches>") +
                     ServiceElement("startservice", "MarnockDemo")));
    ASSERT_TRUE(Run());
    EXPECT_TRUE(Service("MarnockDemo").IsRunning());
    EXPECT_EQ(Config("MarnockDemo").binaryPathName, demo.service);
    // The action installs the service with auto start, even though the element names no start
    // type.
    EXPECT_EQ(Config("MarnockDemo").startType, platform::kServiceAutoStart);

    // The rollback undoes the start and then the install, so the service is gone, no demo process
    // runs, and the snapshot equals the one taken before.
    RollbackAll();
    EXPECT_FALSE(Service("MarnockDemo").Exists());
    EXPECT_TRUE(NoneRunningFrom(root.Dir()));
    const auto after = Shot();
    EXPECT_TRUE(before == after) << before.Difference(after);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(ServiceActionTest, InstallOverAServiceThatIsRegisteredAlready) {
    // An upper-cased copy of the demo path, used to see whether paths that differ only in case are
    // compared as the same program.
    std::string upper = demo.service;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const struct {
        std::string registered;
        bool replaced;
    } cases[] = {
        {upper, false},                  // the same program: nothing runs
        {"C:\\Old\\old-service", true},  // another program: removed and installed anew
    };
    // First case: the registered path matches apart from case, so the action keeps the
    // registration, including its display name and upper-case path. Second case: a different
    // program, so the service is removed and registered anew with the expanded path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.registered);
        PreRegister("MarnockDemo", c.registered);
        // The service was created behind the manager's back, so its cached state is dropped before
        // the action looks it up.
        CServiceManager::ResetForTests();
        ASSERT_TRUE(
            Load(ServiceElement("installservice", "MarnockDemo",
                                std::string("<LocalPath>") + kServicePath + "</LocalPath>")));
        ASSERT_TRUE(Run());
        const auto config = Config("MarnockDemo");
        EXPECT_EQ(config.displayName == "Pre-existing", !c.replaced);
        EXPECT_EQ(config.binaryPathName, c.replaced ? demo.service : upper);
        // Removing and committing leaves no service and no pending rollback for the next case.
        ASSERT_TRUE(Service("MarnockDemo").Remove());
        Commit();
    }
}

TEST_F(ServiceActionTest, ExecutableThatInstallsNothingFailsWith410AndTheRollbackLeavesNoTrace) {
    // Two ways of installing nothing: the demo service run with --skip-register, and an executable
    // that does not exist. Both must end in message 410 with the service name.
    const struct {
        const char* localPath;
        const char* switches;
    } cases[] = {
        {kServicePath, "install --skip-register"},
        {"%DemoDir%\\missing-service", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.localPath);
        // Boxes are cleared per case so exactly one box per failed run can be asserted.
        ui.boxes.clear();
        const auto before = Shot();
        ASSERT_TRUE(Load(ServiceElement("installservice", "MarnockDemo",
                                        std::string("<LocalPath>") + c.localPath +
                                            "</LocalPath><InstallSwitches>" + c.switches +
                                            "</InstallSwitches>")));
        EXPECT_FALSE(Run());
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text, FormatMessageId(410, {"MarnockDemo"}));
        EXPECT_EQ(ui.boxes[0].style, static_cast<unsigned>(kMbIconError));
        // A run-time failure reports completion code 10, where load validation failures report 1.
        EXPECT_EQ(engine->Completion().FailureCode(), 10);
        // Committing after the failed run still leaves the snapshot unchanged, so the failed
        // install left nothing behind.
        Commit();
        const auto after = Shot();
        EXPECT_TRUE(before == after) << before.Difference(after);
    }
}

TEST_F(ServiceActionTest, RemovedServiceIsRecreatedFromItsPathOnRollback) {
    // Installed and started outside the action set, so the snapshot taken next already contains
    // the running service.
    ASSERT_TRUE(Service("MarnockDemo").Install(demo.service, "install"));
    ASSERT_TRUE(Service("MarnockDemo").Start());
    const auto before = Shot();
    ASSERT_TRUE(Load(ServiceElement("removeservice", "MarnockDemo")));
    ASSERT_TRUE(Run());
    EXPECT_FALSE(Service("MarnockDemo").Exists());
    EXPECT_TRUE(NoneRunningFrom(root.Dir()));
    EXPECT_TRUE(Questions().empty());  // a LocalSystem service asks nothing

    // The rollback recreates the service from its recorded path and restores it to the state the
    // before snapshot holds.
    RollbackAll();
    EXPECT_TRUE(Service("MarnockDemo").Exists());
    const auto after = Shot();
    EXPECT_TRUE(before == after) << before.Difference(after);
}

TEST_F(ServiceActionTest, ServiceUnderANamedAccountAsksBeforeItIsRemoved) {
    // Message 414 is the question asked before a service that runs under a named account (.\clerk
    // here) is removed.
    const std::string question = FormatMessageId(414, {"MarnockDemo"});
    const struct {
        const char* name;
        bool silent;
        bool console;  // the console front end, which answers yes by itself
        bool answer;
        bool removed;
    } cases[] = {
        {"dialog, No", false, false, false, false},
        {"dialog, Yes", false, false, true, true},
        {"silent, No", true, false, false, true},
        {"console run", true, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case removed the service, so the manager is reset before it is installed
        // again.
        CServiceManager::ResetForTests();
        ASSERT_TRUE(Service("MarnockDemo").Install(demo.service, "install --account .\\clerk"));
        ASSERT_TRUE(Service("MarnockDemo").Start());
        testing_support::RecordingUi recording;
        recording.answer = c.answer;
        ConsoleUi console;
        // A separate installer with its own command line, so the silent switch and log path apply
        // only to this case and not to the fixture's engine.
        CInstaller own(ProcessIdentity{std::string("Setup.exe ") + (c.silent ? "/silent " : "") +
                                           "/log:" + root.Dir() + "/own-log.txt",
                                       "C:\\Setup\\Setup.exe"});
        // The cast gives both branches of the conditional one pointer type.
        own.SetUi(c.console ? static_cast<UIInterface*>(&console) : &recording);
        ActionSet actions;
        ASSERT_TRUE(LoadActionList(
            actions, KelXmlMessage("<R>" + ServiceElement("removeservice", "MarnockDemo") + "</R>"),
            own));
        // Executes the action directly on the installer rather than through Run, so its rollback
        // can be called on its own below.
        EXPECT_EQ(actions.actions[0]->Execute(own), c.removed);
        if (!c.console) {
            ASSERT_FALSE(recording.events.empty());
            EXPECT_EQ(recording.events[0], "warning:" + question);
        }
        EXPECT_EQ(Service("MarnockDemo").Exists(), !c.removed);
        if (!c.removed) {
            // Declining fails the action with completion code 1 and leaves the service running.
            EXPECT_EQ(own.Completion().FailureCode(), 1);
            EXPECT_TRUE(Service("MarnockDemo").IsRunning());
        } else {
            // The rollback brings the service back as it was: its account, and running.
            actions.actions[0]->Rollback(own);
            EXPECT_EQ(Config("MarnockDemo").binaryPathName, demo.service);
            EXPECT_EQ(Config("MarnockDemo").serviceStartName, ".\\clerk");
            EXPECT_TRUE(Service("MarnockDemo").IsRunning());
        }
        // Actions are cleared and the UI detached before the service is removed, so the next case
        // starts from nothing.
        actions.Clear();
        own.SetUi(nullptr);
        ASSERT_TRUE(Service("MarnockDemo").Remove());
    }
}

TEST_F(ServiceActionTest, RemovingOrStartingAServiceThatIsNotThereIsNoError) {
    // None of the three actions finds the service. Each succeeds, the rollback changes nothing,
    // and no message box appears.
    const auto before = Shot();
    ASSERT_TRUE(Load(ServiceElement("removeservice", "Nothing") +
                     ServiceElement("startservice", "Nothing") +
                     ServiceElement("stopservice", "Nothing")));
    ASSERT_TRUE(Run());
    RollbackAll();
    EXPECT_TRUE(ui.boxes.empty());
    // At least one of the actions logs that the service is not installed.
    EXPECT_TRUE(Logged("Service is not installed: name='Nothing'"));
    EXPECT_TRUE(before == Shot());
}

TEST_F(ServiceActionTest, StartAndStopAreUndoneOnRollback) {
    // The service is installed but not started, so the start action has something to undo.
    ASSERT_TRUE(Service("MarnockDemo").Install(demo.service, "install"));
    ASSERT_TRUE(Load(ServiceElement("startservice", "MarnockDemo")));
    ASSERT_TRUE(Run());
    EXPECT_TRUE(Service("MarnockDemo").IsRunning());
    // The rollback of the start stops the service again.
    RollbackAll();
    EXPECT_FALSE(Service("MarnockDemo").IsRunning());

    // A running service is stopped, and started again by the rollback.
    ASSERT_TRUE(Service("MarnockDemo").Start());
    ASSERT_TRUE(Load(ServiceElement("stopservice", "MarnockDemo")));
    ASSERT_TRUE(Run());
    EXPECT_FALSE(Service("MarnockDemo").IsRunning());
    // A stop of a running service writes these three log lines.
    for (const char* line : {"Executing StopService: name='MarnockDemo'",
                             "Retrieved service object: name='MarnockDemo'",
                             "StopService finished: name='MarnockDemo'"}) {
        EXPECT_TRUE(Logged(line)) << line;
    }
    RollbackAll();
    EXPECT_TRUE(Service("MarnockDemo").IsRunning());

    // A stopped service stays stopped, also after the rollback.
    ASSERT_TRUE(Service("MarnockDemo").Stop());
    ASSERT_TRUE(Load(ServiceElement("stopservice", "MarnockDemo")));
    ASSERT_TRUE(Run());
    // With the service already stopped, the stop action only logs this line. Its rollback then
    // starts nothing.
    EXPECT_TRUE(Logged("Service is not running: name='MarnockDemo'"));
    RollbackAll();
    EXPECT_FALSE(Service("MarnockDemo").IsRunning());
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(ServiceActionTest, ServiceThatCrashesOnStartFailsWith412AndTheReason) {
    // --crash-on-start makes the service process end while starting. The reason line in the box
    // comes from that ending.
    ASSERT_TRUE(Service("MarnockDemo").Install(demo.service, "install --crash-on-start"));
    ASSERT_TRUE(Load(ServiceElement("startservice", "MarnockDemo")));
    EXPECT_FALSE(Run());
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text,
              "An error occurred while trying to start the service \"MarnockDemo\".\n\n"
              "Reason: The process ended unexpectedly.\n\n"
              "Please check the Application event log for more detailed error information.");
    EXPECT_EQ(ui.boxes[0].style, static_cast<unsigned>(kMbIconError));
    // The start failure reports completion code 10 and leaves the service not running.
    EXPECT_EQ(engine->Completion().FailureCode(), 10);
    EXPECT_FALSE(Service("MarnockDemo").IsRunning());
}

TEST_F(ServiceActionTest, ServiceThatIgnoresStopRequestsFailsStopAndRemoveWith413) {
    // Shortens the stop time-out to 200 ms so the stubborn service makes the stop give up quickly.
    Quick(200);
    ASSERT_TRUE(Service("MarnockDemoStubborn").Install(demo.stubborn, "install"));
    const std::string prefix =
        "An error occurred while trying to stop the service \"MarnockDemoStubborn\".\n\nReason: ";
    // A remove stops the service first, so both action types fail in the same stop step with the
    // same message prefix.
    for (const char* type : {"stopservice", "removeservice"}) {
        SCOPED_TRACE(type);
        ui.boxes.clear();
        engine->ReportFailure(0);
        // Kills the stubborn process from the previous pass, since it ignored the stop request and
        // is still running.
        testing_support::KillProcessesRunningFrom(root.Dir());
        ASSERT_TRUE(Service("MarnockDemoStubborn").Start());
        ASSERT_TRUE(Load(ServiceElement(type, "MarnockDemoStubborn")));
        EXPECT_FALSE(Run());
        ASSERT_FALSE(ui.boxes.empty());
        // rfind at position 0 tests for a prefix only, because the reason text after it is not
        // fixed.
        EXPECT_EQ(ui.boxes[0].text.rfind(prefix, 0), 0u) << ui.boxes[0].text;
        EXPECT_EQ(ui.boxes[0].style, static_cast<unsigned>(kMbIconError));
        EXPECT_EQ(engine->Completion().FailureCode(), 10);
        // The failed remove leaves the service registered. Commit then closes the run before the
        // next type.
        EXPECT_TRUE(Service("MarnockDemoStubborn").Exists());
        Commit();
    }
}

}  // namespace
