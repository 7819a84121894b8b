// The real setup program started as a technician would start it.
#include <gtest/gtest.h>
#include <filesystem>

#include "tests/support/run_program.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::TempSysroot;

// Path of the built setup program, shared by every test here.
const std::string kSetup = BuiltProgram("app/marnock-setup");

TEST(SetupRun, SilentRunWithoutAServerReportsTheConfigurationItCouldNotLoad) {
    TempSysroot root;
    // With UseClosedServer the configuration download cannot succeed, so every run here stops at
    // the configuration.
    root.UseClosedServer();
    const auto run = RunProgram(kSetup, {"/silent"}, {"MARNOCK_SYSROOT=" + root.Root()});
    EXPECT_NE(run.out.find("Please wait while setup downloads product information from the "
                           "internet...\r\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Setup was unable to load the setup configuration file."),
              std::string::npos)
        << run.out;
    // No "success" and no installation after a configuration that did not load.
    EXPECT_EQ(run.out.find("success"), std::string::npos);
    // Exit status 4 goes with a configuration that did not load. The log option test expects the
    // same status.
    EXPECT_EQ(run.exitCode, 4);
    const std::string log = ReadFile(root.DriveC() + "/Windows/Temp/marnock-setup.txt");
    // The default log must begin with exactly these three bytes, ahead of its first line.
    EXPECT_EQ(log.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(log.find("Installation started on"), std::string::npos);
    // The log must show the download URL built for the closed server with app=setup.
    EXPECT_NE(log.find("Downloading config from https://sec.localhost:1/mkmi/eftpos/"
                       "eftpos.aspx?app=setup"),
              std::string::npos)
        << log;
}

TEST(SetupRun, LogOptionTakesAHostPathAndAnUnwritableOneIsReported) {
    TempSysroot root;
    root.UseClosedServer();
    const std::string log = root.Dir() + "/chosen.txt";
    // The upper-case -SILENT form is accepted. A chosen log path replaces the default one, so the
    // default file must not exist.
    auto run = RunProgram(kSetup, {"-SILENT", "/log:" + log}, {"MARNOCK_SYSROOT=" + root.Root()});
    EXPECT_TRUE(std::filesystem::exists(log));
    EXPECT_FALSE(std::filesystem::exists(root.DriveC() + "/Windows/Temp/marnock-setup.txt"));

    const std::string blocked = root.Dir() + "/missing/chosen.txt";
    // This run uses the /log= spelling. The parent folder is missing, so the log cannot be
    // created.
    run = RunProgram(kSetup, {"/silent", "/log=" + blocked}, {"MARNOCK_SYSROOT=" + root.Root()});
    // The message names the chosen path in quotes on standard error, and the run still ends with
    // the same status as the run with no server.
    EXPECT_NE(run.err.find("The installation log \"" + blocked + "\" cannot be created"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.exitCode, 4);  // the run itself goes on without a log
}

TEST(SetupRun, DialogRunWithoutADisplaySaysSo) {
    TempSysroot root;
    root.UseClosedServer();
    // The display variables are set empty, so no dialog can open.
    const auto run = RunProgram(
        kSetup, {},
        {"MARNOCK_SYSROOT=" + root.Root(), "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    // Exit 2. Standard error names /silent as the way to run without a display, and nothing goes
    // to standard output.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("no display"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("/silent"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(SetupRun, SystemRootThatCannotBeCreatedIsReported) {
    TempSysroot scratch;
    const std::string file = scratch.Dir() + "/plain-file";
    { std::ofstream(file) << "x"; }
    // The root path runs through a plain file, so no folder can be made under it. The run must
    // exit 1 with a message on standard error.
    const auto run = RunProgram(kSetup, {"/silent"}, {"MARNOCK_SYSROOT=" + file + "/root"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cannot be set up"), std::string::npos) << run.err;
}

TEST(SetupRun, HelpDescribesTheOptions) {
    const auto run = RunProgram(kSetup, {"--help"});
    EXPECT_EQ(run.exitCode, 0);
    // The help text must name each option and the environment variable, each found as a plain
    // substring.
    for (const char* option :
         {"/silent", "/log:", "/initconfig:", "/namedconfig:", "/serverurl:", "/modulesuffixname:",
          "/remove", "/com:", "/noppsearch", "MARNOCK_SYSROOT"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
}

TEST(SetupRun, CopyNamedForTheNamedModeAsksForTheNamedConfiguration) {
    TempSysroot root;
    root.UseClosedServer();
    const std::string copy = root.Dir() + "/MkEftpSetup";
    // The same binary is copied under another file name.
    std::filesystem::copy_file(kSetup, copy);
    const auto run = RunProgram(copy, {"/silent"}, {"MARNOCK_SYSROOT=" + root.Root()});
    // The default log takes the copy's name, and the request asks for namedsetup instead of setup.
    // The exit status is not checked.
    const std::string log = ReadFile(root.DriveC() + "/Windows/Temp/MkEftpSetup.txt");
    EXPECT_NE(log.find("eftpos.aspx?app=namedsetup"), std::string::npos) << log;
}

}  // namespace
