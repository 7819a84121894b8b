// A failure right after each action type, in an installation, a re-installation and a removal,
// on a machine where what the action touches already stands and on one where it does not:
// the rollback must leave the system root as it was (files with their bytes and modes, the
// registry, every service's registration and state). The action types come from the factory,
// so a new type fails here until it has its case.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "actions/action_factory.h"
#include "actions/csd_com_dll.h"
#include "engine/installer.h"
#include "engine/recovery.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell_link.h"
#include "service_manager/service_manager.h"
#include "tests/actions/action_fixture.h"
#include "tests/service_manager/demo_programs.h"
#include "tests/support/run_program.h"
#include "tests/support/setup_server.h"

namespace {

using testing_support::ActionTest;
using testing_support::DemoPrograms;
using testing_support::SetupServer;
using testing_support::Snapshot;

constexpr char kTerminalConfig[] =
    "<ConfigFile version=\"2\"><Config app=\"setup\"><Install></Install><Remove></Remove>"
    "</Config><Config app=\"POS\"><Host>10.0.0.5</Host></Config><FileSections><Section><App>POS"
    "</App><File>%InstallDir%\\pos.xml</File></Section></FileSections></ConfigFile>";
constexpr char kProductKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BrenmoorEftpos";

// An action that fails the run, so that everything before it is rolled back.
class FailHere : public CsdAction {
public:
    bool IncludeInReinstall() override { return true; }
    bool Load(const KelXmlMessage&, ActionSet& set, IActionHost&) override {
        progressText = "fail";
        set.actions.emplace_back(this);
        return true;
    }
    bool Execute(IActionHost& engine) override {
        engine.ReportFailure(9);
        return false;
    }
};

enum class Mode { kInstall, kReinstall, kRemove };

class RollbackFaultTest;

struct FaultCase {
    std::string element;
    // Makes what the action touches stand before it runs (existing) or not.
    std::function<void(RollbackFaultTest&, bool existing)> prepare;
    bool initList = false;
    // What the Parts let stay after a rollback, as snapshot item prefixes.
    std::vector<std::string> mayStay;
};

std::string A(const std::string& type, const std::string& body) {
    return "<Action type=\"" + type + "\">" + body + "</Action>";
}

std::string Unexplained(const Snapshot& before, const Snapshot& after,
                        const std::vector<std::string>& mayStay);

class RollbackFaultTest : public ActionTest {
protected:
    RollbackFaultTest() : demo(DemoPrograms::PlaceIn(root)), server(root.Dir()) {
        EXPECT_TRUE(server.Started()) << server.Output();
        EXPECT_TRUE(server.WriteDeploymentSettings());
        RegisterActionType("failhere", [] { return std::make_unique<FailHere>(); });
        CServiceManager::ResetForTests();
        CService::Timings quick;
        quick.startPoll = 10;
        quick.stopSettle = 10;
        quick.stopPoll = 10;
        CService::SetTimingsForTests(quick);
        std::filesystem::create_directories(root.DriveC() + "/Eftpos");
        std::filesystem::create_directories(server.ContentDir() + "/files");
        std::ofstream(server.ContentDir() + "/files/payload.bin", std::ios::binary) << "new bytes";
        std::ofstream(server.ContentDir() + "/files/driver-setup", std::ios::binary)
            << testing_support::ReadFile(platform::ToHostPath(demo.driver));
        server.PutTerminalConfig("12345678", kTerminalConfig, "4242");
        Write("C:\\Eftpos\\source.bin", "new bytes");
        Write("C:\\Eftpos\\product.xml", kTerminalConfig);
        for (const auto& [name, value] :
             std::map<std::string, std::string>{{"DemoDir", demo.folder},
                                                {"InstallDir", "C:\\Eftpos"},
                                                {"ProductConfig", "C:\\Eftpos\\product.xml"},
                                                {"ProductKey", "BrenmoorEftpos"},
                                                {"ProductName", "Brenmoor EFTPOS"},
                                                {"serialNo", "12345678"},
                                                {"accessKey", "4242"}}) {
            engine->SetVariable(name, value);
        }
    }
    ~RollbackFaultTest() override {
        ClearLists();
        UnregisterActionType("failhere");
        testing_support::KillProcessesRunningFrom(root.Dir());
        CService::SetTimingsForTests(CService::Timings{});
        CServiceManager::ResetForTests();
    }

    void ClearLists() {
        engine->Loader().InitSet().Clear();
        engine->Loader().InstallSet().Clear();
        engine->Loader().RemoveSet().Clear();
    }

    // Runs the action followed by a failure in the mode's list; the init list for an action
    // that loads the terminal's lists, as a setup configuration places it.
    void RunAndFail(const std::string& action, bool initList, Mode mode) {
        const std::string fail = "<Action type=\"failhere\"></Action>";
        const std::string both = action + fail;
        if (initList) {
            ASSERT_TRUE(LoadActionList(engine->Loader().InitSet(),
                                       KelXmlMessage("<Init>" + both + "</Init>"), *engine));
        } else {
            const std::string path = root.Dir() + "/lists.xml";
            const bool removal = mode == Mode::kRemove;
            std::ofstream(path) << "<ConfigFile version=\"2\"><Config app=\"setup\"><Install>" +
                                       (removal ? "" : both) + "</Install><Remove>" +
                                       (removal ? both : "") + "</Remove></Config></ConfigFile>";
            platform::File file;
            ASSERT_TRUE(file.Open(path, platform::kAccessRead, platform::Creation::kOpenExisting));
            ASSERT_TRUE(engine->LoadEftposConfig(file));
        }
        const bool ok = mode == Mode::kInstall     ? engine->Runner().RunInstall()
                        : mode == Mode::kReinstall ? engine->Runner().RunReinstall()
                                                   : engine->Runner().RunRemove();
        EXPECT_FALSE(ok);
        // A failed run commits what is left when the engine goes: set-aside files go now.
        ClearLists();
    }

    // Runs the action alone in the mode's list in a child process that then ends without
    // rolling back or committing, as a crash would; its journal stays.
    void RunAndCrash(const std::string& action, bool initList, Mode mode) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (initList) {
                LoadActionList(engine->Loader().InitSet(),
                               KelXmlMessage("<Init>" + action + "</Init>"), *engine);
            } else {
                const std::string path = root.Dir() + "/lists.xml";
                const bool removal = mode == Mode::kRemove;
                std::ofstream(path) << "<ConfigFile version=\"2\"><Config app=\"setup\"><Install>" +
                                           (removal ? "" : action) + "</Install><Remove>" +
                                           (removal ? action : "") +
                                           "</Remove></Config></ConfigFile>";
                platform::File file;
                file.Open(path, platform::kAccessRead, platform::Creation::kOpenExisting);
                engine->LoadEftposConfig(file);
            }
            const bool ok = mode == Mode::kInstall     ? engine->Runner().RunInstall()
                            : mode == Mode::kReinstall ? engine->Runner().RunReinstall()
                                                       : engine->Runner().RunRemove();
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // What the child learnt of services is not what this process has cached.
        CServiceManager::ResetForTests();
    }

    // For each action type the factory knows: makes what it touches stand (or not), runs it
    // the test's way, and compares the system root with its picture from before; the way's
    // text explains a difference.
    void ForEveryActionType(bool existing,
                            const std::function<std::string(const FaultCase&)>& run) {
        engine->SetVariable("Port", std::to_string(server.Port()));
        const auto cases = Cases();
        for (const std::string& type : RegisteredActionTypes()) {
            if (type == "failhere") {
                continue;
            }
            SCOPED_TRACE(type);
            const auto found = cases.find(type);
            ASSERT_NE(found, cases.end()) << "no fault case for the action type \"" << type << "\"";
            const FaultCase& c = found->second;
            c.prepare(*this, existing);
            const Snapshot before = Shot();
            const std::string said = run(c);
            EXPECT_EQ(Unexplained(before, Shot(), c.mayStay), "") << said;
            CleanUp();
        }
    }

    // Clean up for the next type: no service, no files of this case.
    void CleanUp() {
        Service("MarnockDemo").Remove();
        CServiceManager::ResetForTests();
        std::filesystem::remove_all(Host("C:\\Eftpos"));
        std::filesystem::remove_all(
            Host("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Brenmoor EFTPOS"));
        std::filesystem::create_directories(Host("C:\\Eftpos"));
        Write("C:\\Eftpos\\source.bin", "new bytes");
        Write("C:\\Eftpos\\product.xml", kTerminalConfig);
        platform::RegKey software;
        platform::RegKey::Open(platform::RootKey::kLocalMachine, "SOFTWARE\\Brenmoor", software);
        software.DeleteSubKey("Fault");
        platform::RegKey uninstall;
        platform::RegKey::Open(platform::RootKey::kLocalMachine,
                               "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                               uninstall);
        uninstall.DeleteSubKey("BrenmoorEftpos");
    }

    CService& Service(const std::string& name) {
        return CServiceManager::Instance().GetService(name);
    }
    void RegisterService(bool running, const std::string& account) {
        platform::ServiceHandle handle;
        ASSERT_TRUE(CServiceManager::Instance().Scm().CreateService(
            "MarnockDemo", "Pre-existing", platform::kServiceWin32OwnProcess,
            platform::kServiceDemandStart, demo.service, account, handle));
        CServiceManager::ResetForTests();
        if (running) {
            ASSERT_TRUE(Service("MarnockDemo").Start());
        }
    }
    void SetValue(const std::string& subkey, const std::string& name, const std::string& text) {
        platform::RegKey key;
        ASSERT_EQ(platform::RegKey::Create(platform::RootKey::kLocalMachine, subkey, key), 0u);
        key.SetString(name, text);
    }

    static std::map<std::string, FaultCase> Cases();

    // A shortcut of the user's, with an icon and a description the actions must keep.
    void MakeLink() {
        const std::string folder =
            "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Brenmoor EFTPOS";
        std::filesystem::create_directories(Host(folder));
        platform::ShellLink link;
        link.SetPath("C:\\Eftpos\\old.exe");
        link.SetDescription("the user's own shortcut");
        link.SetIconLocation("C:\\Eftpos\\old.ico", 2);
        ASSERT_EQ(link.Save(folder + "\\POS.lnk", true), 0);
        Write(folder + "\\POS.backup.lnk", "the user's own backup");
    }

    DemoPrograms demo;
    SetupServer server;
};

// What differs between two snapshots, without what may stay: keys created empty, and the
// case's own prefixes.
std::string Unexplained(const Snapshot& before, const Snapshot& after,
                        const std::vector<std::string>& mayStay) {
    std::string lines;
    std::map<std::string, std::string> all = before.items;
    all.insert(after.items.begin(), after.items.end());
    for (const auto& [name, value] : all) {
        const auto was = before.items.find(name);
        const auto is = after.items.find(name);
        if (was != before.items.end() && is != after.items.end() && was->second == is->second) {
            continue;
        }
        bool allowed = name.rfind("key ", 0) == 0 && was == before.items.end();
        for (const auto& prefix : mayStay) {
            allowed = allowed || name.rfind(prefix, 0) == 0;
        }
        if (!allowed) {
            lines += name + ": " + (was == before.items.end() ? "(none)" : was->second) + " -> " +
                     (is == after.items.end() ? "(none)" : is->second) + "\n";
        }
    }
    return lines;
}

std::map<std::string, FaultCase> RollbackFaultTest::Cases() {
    // The demonstration library's class keys, as its own registration writes them.
    const std::vector<std::string> kComKeys = {
        "key HKLM\\SOFTWARE\\Classes\\Marnock.DemoComponent",
        "value HKLM\\SOFTWARE\\Classes\\Marnock.DemoComponent",
        "key HKLM\\SOFTWARE\\Classes\\CLSID", "value HKLM\\SOFTWARE\\Classes\\CLSID"};
    using T = RollbackFaultTest;
    const auto writeIf = [](const std::string& path, const std::string& bytes) {
        return [path, bytes](T& t, bool existing) {
            if (existing) {
                t.Write(path, bytes);
            }
        };
    };
    return {
        {"copyfile",
         {A("copyfile",
            "<SourcePath>C:\\Eftpos\\source.bin</SourcePath><DestPath>C:\\Eftpos\\app.dat"
            "</DestPath>"),
          [](T& t, bool existing) {
              if (existing) {
                  t.Write("C:\\Eftpos\\app.dat", "old bytes");
                  t.Write("C:\\Eftpos\\app.dat.backup", "the user's own backup");
              }
          }}},
        {"downloadfile",
         {A("downloadfile", "<SourceUri>https://sec.localhost:" + std::string("%Port%") +
                                "/files/payload.bin</SourceUri><DestPath>C:\\Eftpos\\dl.bin"
                                "</DestPath>"),
          writeIf("C:\\Eftpos\\dl.bin", "old download")}},
        {"deletefile",
         {A("deletefile", "<LocalPath>C:\\Eftpos\\*.log</LocalPath>"),
          [](T& t, bool existing) {
              if (existing) {
                  t.Write("C:\\Eftpos\\a.log", "a");
                  t.Write("C:\\Eftpos\\b.log", "b");
                  t.Write("C:\\Eftpos\\a.log.deleted", "the user's own");
              }
          }}},
        {"deletefolder",
         {A("deletefolder", "<LocalPath>C:\\Eftpos\\Empty</LocalPath>"),
          [](T& t, bool existing) {
              if (existing) {
                  std::filesystem::create_directories(t.Host("C:\\Eftpos") + "/Empty");
              }
          }}},
        {"writeregentry",
         {A("writeregentry", "<Name>SOFTWARE\\Brenmoor\\Fault\\Port</Name><Value>5</Value>"),
          [](T& t, bool existing) {
              if (existing) {
                  t.SetValue("SOFTWARE\\Brenmoor\\Fault", "Port", "COM3");
              }
          }}},
        {"deleteregentry",
         {A("deleteregentry", "<Name>SOFTWARE\\Brenmoor\\Fault\\Port</Name>"),
          [](T& t, bool existing) {
              if (existing) {
                  t.SetValue("SOFTWARE\\Brenmoor\\Fault", "Port", "COM3");
              }
          }}},
        {"createaddremoveentry",
         {A("createaddremoveentry", "<UninstCmd>\"%InstallDir%\\Setup.exe\"</UninstCmd>"),
          [](T& t, bool existing) {
              if (existing) {
                  t.SetValue(kProductKey, "DisplayName", "Older product");
                  t.SetValue(kProductKey, "DisplayIcon", "old.ico");
              }
          }}},
        {"deleteaddremoveentry",
         {A("deleteaddremoveentry", ""),
          [](T& t, bool existing) {
              if (existing) {
                  t.SetValue(kProductKey, "DisplayName", "Older product");
              }
          }}},
        {"installservice",
         {A("installservice",
            "<Service>MarnockDemo</Service><LocalPath>%DemoDir%\\demo-service</LocalPath>"),
          [](T& t, bool existing) {
              if (existing) {
                  t.RegisterService(true, ".\\clerk");
              }
          }}},
        {"removeservice",
         {A("removeservice", "<Service>MarnockDemo</Service>"),
          [](T& t, bool existing) {
              if (existing) {
                  t.RegisterService(true, "");
              }
          }}},
        {"startservice",
         {A("startservice", "<Service>MarnockDemo</Service>"),
          [](T& t, bool existing) { t.RegisterService(existing, ""); }}},
        {"stopservice",
         {A("stopservice", "<Service>MarnockDemo</Service>"),
          [](T& t, bool existing) { t.RegisterService(existing, ""); }}},
        {"runprogram",
         {A("runprogram", "<CommandLine>Z:\\bin\\sleep 30</CommandLine><NoWait>1</NoWait>"),
          [](T&, bool) {}}},
        // What a library's own registration writes cannot be read back, so a registration that
        // stood before is not told from one the action made: the library's class keys may
        // differ after the rollback, as the Parts have it.
        {"registercomdll",
         {A("registercomdll", "<LocalPath>%DemoDir%\\libdemo_com.so</LocalPath>"),
          [](T& t, bool existing) {
              if (existing) {
                  ASSERT_TRUE(CComDll(t.demo.com).Register());
              }
          },
          false, kComKeys}},
        {"unregistercomdll",
         {A("unregistercomdll", "<LocalPath>%DemoDir%\\libdemo_com.so</LocalPath>"),
          [](T&, bool) {}, false, kComKeys}},
        // A driver, once installed, stays: its service key and files may remain.
        {"installusbdriver",
         {A("installusbdriver",
            "<SourceUri>https://sec.localhost:%Port%/files/driver-setup"
            "</SourceUri><Version>2</Version>"),
          [](T&, bool) {},
          false,
          {"key HKLM\\SOFTWARE\\Brenmoor\\DemoDriverSetup",
           "value HKLM\\SOFTWARE\\Brenmoor\\DemoDriverSetup"}}},
        {"createshortcut",
         {A("createshortcut",
            "<Folder>%StartMenuPrograms%\\Brenmoor EFTPOS</Folder><Name>POS</Name><Target>"
            "%InstallDir%\\app.dat</Target><StartIn>%InstallDir%</StartIn><Arguments>run"
            "</Arguments>"),
          [](T& t, bool existing) {
              if (existing) {
                  t.MakeLink();
              }
          }}},
        {"deleteshortcut",
         {A("deleteshortcut",
            "<Folder>%StartMenuPrograms%\\Brenmoor EFTPOS</Folder><Name>POS</Name>"),
          [](T& t, bool existing) {
              if (existing) {
                  t.MakeLink();
              }
          }}},
        {"executeconfig",
         {A("executeconfig",
            "<SourceUri>https://sec.localhost:%Port%/mkmi/eftpos/terminal.aspx?serial=%serialNo%"
            "&amp;key=%accessKey%</SourceUri><DestPath>%InstallDir%\\terminal.xml</DestPath>"),
          writeIf("C:\\Eftpos\\terminal.xml", "the terminal's older configuration"), true}},
        {"extractconfig",
         {A("extractconfig", ""),
          [](T& t, bool existing) {
              if (existing) {
                  t.Write("C:\\Eftpos\\pos.xml", "older settings");
                  t.Write("C:\\Eftpos\\RESETSLOT.TXT", "");
                  t.Write("C:\\Eftpos\\pos.xml.backup", "the user's own");
              }
          }}},
    };
}

class EveryActionType : public RollbackFaultTest,
                        public ::testing::WithParamInterface<std::tuple<Mode, bool>> {};

TEST_P(EveryActionType, FailureRightAfterItLeavesTheMachineAsItWas) {
    const auto [mode, existing] = GetParam();
    ForEveryActionType(existing, [this, mode = mode](const FaultCase& c) {
        RunAndFail(c.element, c.initList, mode);
        return std::string();
    });
}

// The same, but the run ends right after the action without rolling back or committing, as a
// crash would: the next run's recovery must undo it from the journal alone.
class EveryActionTypeAfterACrash : public EveryActionType {};

TEST_P(EveryActionTypeAfterACrash, RecoveryUndoesItFromTheJournal) {
    const auto [mode, existing] = GetParam();
    ForEveryActionType(existing, [this, mode = mode](const FaultCase& c) {
        RunAndCrash(c.element, c.initList, mode);
        std::string said;
        const RecoveryResult recovery =
            RecoverInterruptedRuns([&said](const std::string& line) { said += line + "\n"; });
        // An action a re-installation leaves out never ran: then there is nothing to recover.
        EXPECT_EQ(recovery.keptAside + recovery.leftAlone, 0) << said;
        // A program the dead run left running is named, never ended by the recovery: the test
        // ends it.
        const auto named = said.find("may still run: process ");
        if (named != std::string::npos) {
            kill(std::atoi(said.c_str() + named + 23), SIGKILL);
        }
        return said;
    });
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryActionTypeAfterACrash,
                         ::testing::Combine(::testing::Values(Mode::kInstall, Mode::kReinstall,
                                                              Mode::kRemove),
                                            ::testing::Bool()));

INSTANTIATE_TEST_SUITE_P(Modes, EveryActionType,
                         ::testing::Combine(::testing::Values(Mode::kInstall, Mode::kReinstall,
                                                              Mode::kRemove),
                                            ::testing::Bool()),
                         [](const auto& param) {
                             const Mode mode = std::get<0>(param.param);
                             return std::string(mode == Mode::kInstall     ? "Installation"
                                                : mode == Mode::kReinstall ? "Reinstallation"
                                                                           : "Removal") +
                                    (std::get<1>(param.param) ? "OverWhatStands"
                                                              : "OnAFreshMachine");
                         });

}  // namespace
