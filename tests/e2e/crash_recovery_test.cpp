// Crash recovery with the real programs: setup is killed the hard way (SIGKILL) right after each
// record of its journal reaches the disk, so at every boundary between two changes of the
// demonstration product's installation and re-installation, and inside the slow steps; the
// recovery (`sysroot boot`, or the next setup run) must leave the machine as it stood before
// the killed run, and the next successful run as an uninterrupted run leaves it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <thread>
#include <tuple>

#include "platform/services/service_control.h"
#include "tests/service_manager/demo_programs.h"
#include "tests/support/pinpad_sim.h"
#include "tests/support/run_program.h"
#include "tests/support/setup_server.h"
#include "tests/support/snapshot.h"
#include "tests/support/temp_sysroot.h"

namespace {

using namespace testing_support;

constexpr const char* kSerial = "12345678";
const std::string kSetup = BuiltProgram("app/marnock-setup");
const std::string kRemove = BuiltProgram("tools/console-remove/marnock-console-remove");
const std::string kSysroot = BuiltProgram("tools/sysroot");

// An installation, a re-installation, and an installation whose last step fails, so that the
// run rolls back and its later frames are those of the rollback.
enum class Sequence { kInstall, kReinstall, kFailingInstall };
enum class Recovery { kBoot, kNextSetup };

struct CrashCase {
    Sequence sequence;
    // The frames this case kills at: first, first + stride, ..., and every frame once a killed
    // run was seen rolling back. Recovery takes turns: a boot after the first kill, the next
    // setup run after the second, and so on.
    int first;
    int stride;
};

std::string SequenceName(Sequence sequence) {
    const char* names[] = {"Install", "Reinstall", "FailingInstall"};
    return names[static_cast<int>(sequence)];
}

void PrintTo(const CrashCase& c, std::ostream* out) {
    *out << SequenceName(c.sequence) << " killed after frames " << c.first << ", " << c.first
         << " + " << c.stride << ", ...";
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (auto at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

// A machine with the maker's web service, a pinpad on COM1 and the demonstration product.
class DemoMachine {
protected:
    DemoMachine() : server(root.Dir()), pinpad(root, 1, "framed-h", kSerial) {
        EXPECT_TRUE(server.Started()) << server.Output();
        EXPECT_TRUE(server.WriteDeploymentSettings());
        EXPECT_TRUE(pinpad.Started());
        const std::string media = DemoMedia();
        // The demonstration product as scripts/demo.sh serves it.
        server.PutSetupConfig(
            "", "setup",
            Replace(Replace(ReadFile(MARNOCK_SOURCE_DIR "/demo/content/setup.xml"), "@PORT@",
                            std::to_string(server.Port())),
                    "@MEDIA@", media));
        PutTerminalConfig(false);
    }
    ~DemoMachine() {
        Sysroot({"sc", "stop", "MarnockDemo"});
        KillProcessesRunningFrom(root.Dir());
    }

    // The demonstration terminal's configuration; failing, it ends its installation with the
    // copy of a file the media does not have.
    void PutTerminalConfig(bool failing) const {
        std::string xml =
            Replace(ReadFile(MARNOCK_SOURCE_DIR "/demo/content/terminal.xml"), "@SERIAL@", kSerial);
        if (failing) {
            const std::string end = "</Install>";
            xml.insert(xml.find(end),
                       "  <Action type=\"copyfile\"><SourcePath>%SourcePath%\\no-such-file"
                       "</SourcePath><DestPath>%InstallDir%\\no-such-file</DestPath></Action>\n");
        }
        server.PutTerminalConfig(kSerial, xml, "7777777777777777");
    }

    std::vector<std::string> Env(std::vector<std::string> extra = {}) const {
        extra.push_back("MARNOCK_SYSROOT=" + root.Root());
        return extra;
    }
    ProgramResult RunSetup(std::vector<std::string> env = {},
                           std::vector<std::string> args = {}) const {
        args.insert(args.begin(), {"/silent", "/log:" + root.Dir() + "/log.txt"});
        return RunProgram(kSetup, args, Env(std::move(env)));
    }
    ProgramResult RunRemove() const {
        return RunProgram(kRemove, {"/silent", "/log:" + root.Dir() + "/remove-log.txt"}, Env());
    }
    ProgramResult Sysroot(std::vector<std::string> args) const {
        return RunProgram(kSysroot, args, Env());
    }
    std::string Log() const { return ReadFile(root.Dir() + "/log.txt"); }
    std::vector<std::string> Journals() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry :
             std::filesystem::directory_iterator(root.Root() + "/journal", ec)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Recovers the way the case says: a boot of the system root, or the next setup run, which
    // recovers before anything else (here it then ends, its configuration unknown to the
    // server, so that only the recovery changed the machine).
    std::string Recover(Recovery way) const {
        if (way == Recovery::kBoot) {
            const auto boot = Sysroot({"boot"});
            EXPECT_EQ(boot.exitCode, 0) << boot.out << boot.err;
            return boot.out;
        }
        const auto next = RunSetup({}, {"/initconfig:nosuchconfig"});
        EXPECT_NE(next.exitCode, 0);
        return Log();
    }

    // What the recovery must not leave, one line each: a process that runs a program of the
    // system root but is no running service's process (a service the killed run started that
    // went on running), and a state file the service layer left half written. Checked before
    // anything else looks at the services: whoever reads a service's state removes those files.
    std::string Strays() const {
        std::string lines;
        std::error_code ec;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(root.Root() + "/services", ec)) {
            if (entry.path().filename().string().find(".new.") != std::string::npos) {
                lines += "half-written state file: " + entry.path().string() + "\n";
            }
        }
        std::vector<pid_t> services;
        platform::ServiceManager scm;
        std::vector<std::string> names;
        if (scm.Open() && scm.EnumServices(names)) {
            for (const auto& name : names) {
                platform::ServiceHandle handle;
                platform::ServiceStatus status;
                if (scm.OpenService(name, handle) && handle.QueryStatus(status) &&
                    status.currentState != platform::kServiceStopped) {
                    services.push_back(static_cast<pid_t>(status.processId));
                }
            }
        }
        for (const pid_t pid : ProcessesRunningFrom(root.Dir())) {
            if (std::find(services.begin(), services.end(), pid) == services.end()) {
                lines += "process " + std::to_string(pid) + " runs and is no service's\n";
            }
        }
        return lines;
    }

    // What differs from the expected picture, less what the product keeps by design once it
    // ran: the driver's own keys (an installed driver stays), keys left empty, and the COM
    // library's class keys (its unregistration cannot tell what was there before).
    static std::string Unexpected(const Snapshot& expected, const Snapshot& actual) {
        const auto allowed = [](const std::string& name, bool onlyAfter) {
            return (onlyAfter && name.rfind("key HKLM", 0) == 0) ||
                   name.find("DemoDriverSetup") != std::string::npos ||
                   name.find("DemoFtdi") != std::string::npos ||
                   name.find("\\demo_ftdi") != std::string::npos ||
                   name.find("CLSID") != std::string::npos;
        };
        const auto shown = [](const std::string& value) {
            std::string text;
            for (const char ch : value) {
                text += std::isprint(static_cast<unsigned char>(ch)) ? std::string(1, ch) : "?";
            }
            return text;
        };
        std::string lines;
        for (const auto& [name, value] : expected.items) {
            const auto it = actual.items.find(name);
            if (it == actual.items.end() && !allowed(name, false)) {
                lines += "only before: " + name + " = " + shown(value) + "\n";
            } else if (it != actual.items.end() && it->second != value && !allowed(name, false)) {
                lines +=
                    "changed: " + name + ": " + shown(value) + " -> " + shown(it->second) + "\n";
            }
        }
        for (const auto& [name, value] : actual.items) {
            if (expected.items.count(name) == 0 && !allowed(name, true)) {
                lines += "only after: " + name + " = " + shown(value) + "\n";
            }
        }
        return lines;
    }

    // Kills a run at a frame of its journal: true when it was killed there, false when the run
    // has fewer frames and ended by itself.
    bool KillAt(int frame, const std::string& delay = "") {
        const auto killed =
            RunSetup({"MARNOCK_CRASH_AFTER_FRAME=" + std::to_string(frame) + delay});
        return killed.exitCode == -1;
    }

    TempSysroot root;
    SetupServer server;
    PinpadSim pinpad;
};

class CrashRecovery : public ::testing::TestWithParam<CrashCase>, protected DemoMachine {};

TEST_P(CrashRecovery, KilledAtEveryJournalFrameRecoversThenInstallsAsIfUninterrupted) {
    const CrashCase c = GetParam();
    // What an uninterrupted installation makes; for the installation's cases, then back to a
    // machine without the product.
    ASSERT_EQ(RunSetup().exitCode, 0) << Log();
    const auto installed = Snapshot::Take(root);
    const bool fromScratch = c.sequence != Sequence::kReinstall;
    if (fromScratch) {
        ASSERT_EQ(RunRemove().exitCode, 0);
    }
    // What an uninterrupted run that fails leaves: its installation rolled back, the terminal's
    // configuration it downloaded before the installation began kept. Then back to a machine
    // without the product, through an installation and a removal.
    auto failed = installed;
    if (c.sequence == Sequence::kFailingInstall) {
        PutTerminalConfig(true);
        ASSERT_NE(RunSetup().exitCode, 0) << Log();
        failed = Snapshot::Take(root);
        PutTerminalConfig(false);
        ASSERT_EQ(RunSetup().exitCode, 0) << Log();
        ASSERT_EQ(RunRemove().exitCode, 0);
    }
    int killedRuns = 0;
    int killedInRollback = 0;
    int stride = c.stride;
    for (int frame = c.first;; frame += stride) {
        SCOPED_TRACE("killed after frame " + std::to_string(frame));
        const auto before = Snapshot::Take(root);
        PutTerminalConfig(c.sequence == Sequence::kFailingInstall);
        std::filesystem::remove(root.Dir() + "/log.txt");
        if (!KillAt(frame)) {
            break;
        }
        if (Log().find("Starting rollback...") != std::string::npos) {
            stride = 1;
            ++killedInRollback;
        }
        const Recovery way = killedRuns % 2 == 0 ? Recovery::kBoot : Recovery::kNextSetup;
        ++killedRuns;
        ASSERT_EQ(Journals().size(), 1u);
        const std::string said = Recover(way);
        ASSERT_EQ(Strays(), "") << said;
        EXPECT_TRUE(Journals().empty());
        EXPECT_NE(said.find("which ended without finishing"), std::string::npos) << said;
        // Killed once its commit had begun, the run had ended: the recovery finishes its commit
        // and leaves what the run would have left.
        const bool committed = said.find("its commit was completed") != std::string::npos;
        const auto& ended = c.sequence == Sequence::kFailingInstall ? failed : installed;
        const auto recovered = Snapshot::Take(root);
        const std::string unexpected = Unexpected(committed ? ended : before, recovered);
        ASSERT_TRUE(unexpected.empty()) << unexpected << said;

        PutTerminalConfig(false);
        const auto next = RunSetup();
        ASSERT_EQ(next.exitCode, 0) << Log();
        const auto after = Snapshot::Take(root);
        ASSERT_TRUE(Unexpected(installed, after).empty()) << Unexpected(installed, after);
        if (fromScratch) {
            ASSERT_EQ(RunRemove().exitCode, 0);
        }
    }
    EXPECT_GT(killedRuns, 5);
    EXPECT_EQ(killedInRollback > 5, c.sequence == Sequence::kFailingInstall) << killedInRollback;
}

// Killed in the middle of a slow step rather than between two: the copy of a large program,
// and the start of a service. Where exactly the kill lands varies; the recovery must not care.
class SlowStepCrash : public ::testing::TestWithParam<std::tuple<std::string, int>>,
                      protected DemoMachine {};

TEST_P(SlowStepCrash, KilledInsideTheStepRecoversToWhatStoodBefore) {
    const std::string& logLine = std::get<0>(GetParam());
    const int delayMs = std::get<1>(GetParam());
    ASSERT_EQ(RunSetup().exitCode, 0) << Log();
    const auto installed = Snapshot::Take(root);
    // A re-installation, killed a little after the step began.
    const auto before = Snapshot::Take(root);
    std::filesystem::remove(root.Dir() + "/log.txt");
    const pid_t run = StartBackground({"/usr/bin/env", "MARNOCK_SYSROOT=" + root.Root(), kSetup,
                                       "/silent", "/log:" + root.Dir() + "/log.txt"},
                                      root.Dir() + "/out.txt");
    bool seen = false;
    for (int i = 0; i < 2000 && !seen; ++i) {
        seen = Log().find(logLine) != std::string::npos;
        if (!seen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    kill(run, SIGKILL);
    int status = 0;
    waitpid(run, &status, 0);
    ASSERT_TRUE(seen) << Log();
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the kill: " << Log();
    ASSERT_EQ(Journals().size(), 1u);

    const std::string said = Recover(Recovery::kBoot);
    EXPECT_EQ(Strays(), "") << said;
    EXPECT_TRUE(Journals().empty());
    const std::string unexpected = Unexpected(before, Snapshot::Take(root));
    EXPECT_TRUE(unexpected.empty()) << unexpected << said;
    ASSERT_EQ(RunSetup().exitCode, 0) << Log();
    EXPECT_TRUE(Unexpected(installed, Snapshot::Take(root)).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SlowStepCrash,
    ::testing::Values(std::make_tuple(std::string("Copying \"marnock-setup\""), 40),
                      std::make_tuple(std::string("Copying \"marnock-setup\""), 120),
                      std::make_tuple(std::string("Starting service \"MarnockDemo\""), 3),
                      std::make_tuple(std::string("Stopping service: service='MarnockDemo'"), 5)));

// Killed inside the service layer, at each point of a service's start or of a write of its
// state where that matters (MARNOCK_CRASH_AT_SERVICE_STEP): between the journal's record of the
// start and the service counting as running, and in the middle of a stop. The recovery ends
// whatever the killed run started and leaves no state file half written.
struct ServiceStep {
    Sequence sequence;
    const char* step;
};

void PrintTo(const ServiceStep& c, std::ostream* out) {
    *out << SequenceName(c.sequence) << " killed at " << c.step;
}

class ServiceStepCrash : public ::testing::TestWithParam<ServiceStep>, protected DemoMachine {};

TEST_P(ServiceStepCrash, KilledInsideTheServiceLayerRecoversWithNothingLeftRunning) {
    const ServiceStep c = GetParam();
    ASSERT_EQ(RunSetup().exitCode, 0) << Log();
    const auto installed = Snapshot::Take(root);
    if (c.sequence == Sequence::kInstall) {
        ASSERT_EQ(RunRemove().exitCode, 0);
    }
    const auto before = Snapshot::Take(root);
    std::filesystem::remove(root.Dir() + "/log.txt");
    ASSERT_EQ(RunSetup({"MARNOCK_CRASH_AT_SERVICE_STEP=" + std::string(c.step)}).exitCode, -1)
        << Log();
    const std::string said = Recover(Recovery::kBoot);
    if (c.sequence == Sequence::kInstall) {
        // The start was in the journal before its process existed.
        EXPECT_NE(said.find("Starting service \"MarnockDemo\""), std::string::npos) << said;
    }
    EXPECT_EQ(Strays(), "") << said;
    EXPECT_TRUE(Journals().empty());
    const std::string unexpected = Unexpected(before, Snapshot::Take(root));
    EXPECT_TRUE(unexpected.empty()) << unexpected << said;
    ASSERT_EQ(RunSetup().exitCode, 0) << Log();
    EXPECT_TRUE(Unexpected(installed, Snapshot::Take(root)).empty());
}

std::string StepName(const ::testing::TestParamInfo<ServiceStep>& step) {
    return SequenceName(step.param.sequence) + "_" + step.param.step;
}

// The installation's start of the service at each point; the re-installation stops the running
// service first, and is killed while it writes that the service was asked to stop.
INSTANTIATE_TEST_SUITE_P(Steps, ServiceStepCrash,
                         ::testing::Values(ServiceStep{Sequence::kInstall, "spawned"},
                                           ServiceStep{Sequence::kInstall, "recorded"},
                                           ServiceStep{Sequence::kInstall, "released"},
                                           ServiceStep{Sequence::kInstall, "written"},
                                           ServiceStep{Sequence::kReinstall, "written"}),
                         StepName);

std::string CaseName(const ::testing::TestParamInfo<CrashCase>& info) {
    return SequenceName(info.param.sequence) + std::to_string(info.param.first);
}

std::vector<CrashCase> Cases() {
    constexpr int kStride = 4;
    std::vector<CrashCase> cases;
    for (const auto sequence : {Sequence::kInstall, Sequence::kReinstall}) {
        for (int first = 1; first <= kStride; ++first) {
            cases.push_back({sequence, first, kStride});
        }
    }
    // A run that fails at its end: a few kills on its way there, then one at every frame of its
    // rollback.
    cases.push_back({Sequence::kFailingInstall, 1, 2 * kStride});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Frames, CrashRecovery, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
