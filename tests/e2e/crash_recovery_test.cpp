// Crash recovery with the real programs: setup is killed the hard way (SIGKILL) right after each
// record of its journal reaches the disk, so at every boundary between two changes of the
// demonstration product's installation and re-installation, and inside the slow steps; the
// recovery (`sysroot boot`, or the next setup run) must leave the machine as it stood before
// the killed run, and the next successful run as an uninterrupted run leaves it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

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

enum class Sequence { kInstall, kReinstall };
enum class Recovery { kBoot, kNextSetup };

struct CrashCase {
    Sequence sequence;
    // The frames this case kills at: first, first + stride, ... Recovery takes turns: a boot
    // after the first, the next setup run after the second, and so on.
    int first;
    int stride;
};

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
        server.PutTerminalConfig(
            kSerial,
            Replace(ReadFile(MARNOCK_SOURCE_DIR "/demo/content/terminal.xml"), "@SERIAL@", kSerial),
            "7777777777777777");
    }
    ~DemoMachine() { Sysroot({"sc", "stop", "MarnockDemo"}); }

    std::vector<std::string> Env(std::vector<std::string> extra = {}) const {
        extra.push_back("MARNOCK_SYSROOT=" + root.Root());
        return extra;
    }
    ProgramResult RunSetup(std::vector<std::string> env = {},
                           std::vector<std::string> args = {}) const {
        args.insert(args.begin(), {"/silent", "/log:" + root.Dir() + "/log.txt"});
        return RunProgram(kSetup, args, Env(std::move(env)));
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
    if (c.sequence == Sequence::kInstall) {
        ASSERT_EQ(RunProgram(kRemove, {"/silent", "/log:" + root.Dir() + "/remove-log.txt"}, Env())
                      .exitCode,
                  0);
    }
    int killedRuns = 0;
    for (int frame = c.first;; frame += c.stride) {
        SCOPED_TRACE("killed after frame " + std::to_string(frame));
        const auto before = Snapshot::Take(root);
        if (!KillAt(frame)) {
            break;
        }
        const Recovery way = killedRuns % 2 == 0 ? Recovery::kBoot : Recovery::kNextSetup;
        ++killedRuns;
        ASSERT_EQ(Journals().size(), 1u);
        const std::string said = Recover(way);
        EXPECT_TRUE(Journals().empty());
        EXPECT_NE(said.find("which ended without finishing"), std::string::npos) << said;
        // Killed once its commit had begun, the run had succeeded: the recovery finishes it.
        const bool committed = said.find("its commit was completed") != std::string::npos;
        const auto recovered = Snapshot::Take(root);
        const std::string unexpected = Unexpected(committed ? installed : before, recovered);
        ASSERT_TRUE(unexpected.empty()) << unexpected << said;

        const auto next = RunSetup();
        ASSERT_EQ(next.exitCode, 0) << Log();
        const auto after = Snapshot::Take(root);
        ASSERT_TRUE(Unexpected(installed, after).empty()) << Unexpected(installed, after);
        if (c.sequence == Sequence::kInstall) {
            ASSERT_EQ(
                RunProgram(kRemove, {"/silent", "/log:" + root.Dir() + "/remove-log.txt"}, Env())
                    .exitCode,
                0);
        }
    }
    EXPECT_GT(killedRuns, 5);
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

std::string CaseName(const ::testing::TestParamInfo<CrashCase>& info) {
    return std::string(info.param.sequence == Sequence::kInstall ? "Install" : "Reinstall") +
           std::to_string(info.param.first);
}

std::vector<CrashCase> Cases() {
    constexpr int kStride = 4;
    std::vector<CrashCase> cases;
    for (const auto sequence : {Sequence::kInstall, Sequence::kReinstall}) {
        for (int first = 1; first <= kStride; ++first) {
            cases.push_back({sequence, first, kStride});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Frames, CrashRecovery, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
