// The sysroot tool's "sc" command and the start of automatic services at boot, run as people
// and scripts run them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/sysroot.h"
#include "platform/files/file_ops.h"
#include "tests/service_manager/demo_programs.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::DemoPrograms;
using testing_support::ProgramResult;

// Each test places the demo programs beside its own system root; the destructor kills whatever
// still runs from that folder, so a failing test leaves no service behind.
class ScCommandTest : public testing::Test {
protected:
    // root is declared before demo and so is built first; PlaceIn needs its folder.
    ScCommandTest() : demo(DemoPrograms::PlaceIn(root)) {}
    ~ScCommandTest() override { testing_support::KillProcessesRunningFrom(root.Dir()); }

    // Prepends --root so every command acts on this test's system root.
    ProgramResult Sysroot(std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", root.Root()});
        return testing_support::RunProgram(BuiltProgram("tools/sysroot"), args);
    }
    // Searches stdout only; errors are checked through err directly.
    bool Has(const ProgramResult& result, const std::string& text) {
        return result.out.find(text) != std::string::npos;
    }

    testing_support::TempSysroot root;
    DemoPrograms demo;
};

TEST_F(ScCommandTest, CreateConfigureStartStopAndDelete) {
    // The name is given as "Probe" and later as "probe" and "PROBE"; qc still reports "Probe", so
    // names match regardless of case and keep the case they were created with.
    auto r = Sysroot({"sc", "create", "Probe", "binPath=", demo.service, "start=", "demand",
                      "obj=", ".\\clerk", "DisplayName=", "Probe service"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "[SC] CreateService SUCCESS\n");

    // "start=auto" as one argument is taken like "start=" "demand" as two.
    r = Sysroot({"sc", "config", "probe", "start=auto", "obj=", "LocalSystem"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = Sysroot({"sc", "qc", "PROBE"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r, "SERVICE_NAME: Probe\n")) << r.out;
    EXPECT_TRUE(Has(r, "        START_TYPE         : 2   AUTO_START\n")) << r.out;
    EXPECT_TRUE(Has(r, "        BINARY_PATH_NAME   : " + demo.service + "\n")) << r.out;
    EXPECT_TRUE(Has(r, "        DISPLAY_NAME       : Probe service\n")) << r.out;
    EXPECT_TRUE(Has(r, "        SERVICE_START_NAME : LocalSystem\n")) << r.out;

    r = Sysroot({"sc", "start", "Probe"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r, "STATE              : 4  RUNNING")) << r.out;
    r = Sysroot({"sc", "query"});
    EXPECT_TRUE(Has(r, "SERVICE_NAME: Probe\n")) << r.out;
    EXPECT_TRUE(Has(r, "STATE              : 4  RUNNING")) << r.out;

    r = Sysroot({"sc", "stop", "Probe"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Stop must end the service's process; NoneRunningFrom waits up to 20 seconds for it.
    EXPECT_TRUE(testing_support::NoneRunningFrom(root.Dir()));
    r = Sysroot({"sc", "query", "Probe"});
    EXPECT_TRUE(Has(r, "STATE              : 1  STOPPED")) << r.out;

    r = Sysroot({"sc", "delete", "Probe"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = Sysroot({"sc", "query", "Probe"});
    // After delete the name is unknown: exit 1 and the 1060 message.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "[SC] OpenService FAILED 1060:\n\nNo service of that name is installed.\n\n");
}

// Usage errors exit 2 with nothing on stdout; failures of the service manager exit 1 with an [SC]
// line.
TEST_F(ScCommandTest, BadRequestsAreRefused) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* output;
    } cases[] = {
        {{"sc"}, 2, ""},
        {{"sc", "start"}, 2, ""},
        {{"sc", "create", "Probe"}, 2, ""},
        {{"sc", "create", "Probe", "binPath=", "C:\\x.exe", "start=", "sometimes"}, 2, ""},
        {{"sc", "create", "a\\b", "binPath=", "C:\\x.exe"}, 1, "[SC] CreateService FAILED 123:"},
        {{"sc", "stop", "Nothing"}, 1, "[SC] OpenService FAILED 1060:"},
        {{"sc", "jump", "Probe"}, 1, "[SC] OpenService FAILED 1060:"},
    };
    for (const auto& c : cases) {
        const auto r = Sysroot(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.back();
        // rfind at 0 is a prefix test; an empty expected output is a prefix of anything, so for
        // exit 2 cases only the exit code is checked.
        EXPECT_EQ(r.out.rfind(c.output, 0), 0u) << c.args.back() << ": " << r.out;
    }
    // Creating a service whose program is missing succeeds; the path is checked only when the
    // service starts.
    ASSERT_EQ(Sysroot({"sc", "create", "Probe", "binPath=", "C:\\nowhere\\x.exe"}).exitCode, 0);
    const auto r = Sysroot({"sc", "start", "Probe"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "[SC] StartService FAILED 3:\n\nThe path was not found.\n\n");
}

// Creates one service for each start type, then boots.
TEST_F(ScCommandTest, BootStartsTheAutomaticServicesOnly) {
    for (const char* start : {"auto", "demand", "disabled"}) {
        const auto r = Sysroot({"sc", "create", std::string("Svc-") + start,
                                "binPath=", demo.service, "start=", start});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    auto r = Sysroot({"boot"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r, "started: service \"Svc-auto\"\n")) << r.out;
    EXPECT_FALSE(Has(r, "Svc-demand")) << r.out;
    // Exactly one process runs: the automatic service, not the demand or disabled ones.
    EXPECT_EQ(testing_support::ProcessesRunningFrom(root.Dir()).size(), 1u);
    // A second boot finds it running and starts nothing.
    r = Sysroot({"boot"});
    EXPECT_FALSE(Has(r, "started:")) << r.out;
}

// Root booting a system root that another account owns does it as that account: the renames
// pending there cannot reach root's files, and its automatic services run with its rights.
TEST_F(ScCommandTest, RootBootsAnotherAccountsRootAsThatAccount) {
    // Giving files to another account needs root, so other runs skip.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the system root to another account";
    }
    constexpr uid_t kOwner = 61003;
    ASSERT_EQ(Sysroot({"sc", "create", "Svc", "binPath=", demo.service, "start=", "auto"}).exitCode,
              0);
    const std::string rootsFolder = root.Dir() + "/roots";
    std::filesystem::create_directories(rootsFolder);
    std::ofstream(rootsFolder + "/precious") << "keep";
    // UseSysroot comes first, so the pending delete below is recorded in this system root for its
    // boot to carry out.
    platform::UseSysroot(root.Root());
    ASSERT_TRUE(
        platform::MoveFileEx(rootsFolder + "/precious", "", platform::kMoveDelayUntilReboot));
    // 0755 lets the other account enter the test's folder to reach the system root and the demo
    // programs.
    chmod(root.Dir().c_str(), 0755);
    // lchown changes symbolic links themselves, not what they point at; the walk covers Root()
    // only, so precious keeps root as owner and its pending delete must fail.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.Root())) {
        ASSERT_EQ(lchown(entry.path().c_str(), kOwner, kOwner), 0) << entry.path();
    }
    // The directory iterator never yields its starting directory, so the root itself is changed
    // apart.
    ASSERT_EQ(lchown(root.Root().c_str(), kOwner, kOwner), 0);

    const auto r = Sysroot({"boot"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;  // root's file may not be deleted
    EXPECT_NE(r.err.find("belongs to account 61003: booting it as that account"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("failed: delete"), std::string::npos) << r.err;
    EXPECT_EQ(testing_support::ReadFile(rootsFolder + "/precious"), "keep");
    EXPECT_TRUE(Has(r, "started: service \"Svc\"\n")) << r.out;
    // One automatic service is expected to run, started as the owner of the system root.
    const auto running = testing_support::ProcessesRunningFrom(root.Dir());
    ASSERT_EQ(running.size(), 1u);
    const std::string status =
        testing_support::ReadFile("/proc/" + std::to_string(running[0]) + "/status");
    // The four Uid fields (real, effective, saved and filesystem) must all be the owner's, so none
    // keeps root's rights.
    EXPECT_NE(status.find("\nUid:\t61003\t61003\t61003\t61003\n"), std::string::npos) << status;
}

}  // namespace
