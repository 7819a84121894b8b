// The sysroot tool creates a system root and maps paths in it.
#include <gtest/gtest.h>
#include <filesystem>

#include "tests/support/run_program.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::RunProgram;

const std::string kTool = BuiltProgram("tools/sysroot");

TEST(SysrootTool, InitCreatesTheRootOnceAndMapsPaths) {
    testing_support::TempSysroot scratch;
    const std::string root = scratch.Dir() + "/fresh";
    for (int i = 0; i < 2; ++i) {
        const auto run = RunProgram(kTool, {"--root", root, "init"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, root + "\n");
    }
    EXPECT_TRUE(std::filesystem::is_directory(root + "/drive_c/Program Files/Common Files"));
    const auto mapped = RunProgram(kTool, {"--root", root, "hostpath", "c:\\program files\\x"});
    EXPECT_EQ(mapped.out, root + "/drive_c/Program Files/x\n");
    const auto fromEnv = RunProgram(kTool, {"path"}, {"MARNOCK_SYSROOT=" + root});
    EXPECT_EQ(fromEnv.out, root + "\n");
}

TEST(SysrootTool, ReportsMistakes) {
    EXPECT_EQ(RunProgram(kTool, {}).exitCode, 2);
    EXPECT_EQ(RunProgram(kTool, {"bogus"}).exitCode, 2);
    EXPECT_EQ(RunProgram(kTool, {"--root"}).exitCode, 2);
    const auto help = RunProgram(kTool, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("init"), std::string::npos);
}

}  // namespace
