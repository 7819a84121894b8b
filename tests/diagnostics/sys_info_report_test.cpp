// The system report: finding the tool in the registry, starting it through the shell, and the
// watcher that waits for the finished report.
#include "diagnostics/sys_info_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/base/paths.h"
#include "platform/files/file.h"
#include "platform/files/file_ops.h"
#include "platform/registry/registry.h"
#include "tests/pinpad/recording_log.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_sysroot.h"

namespace {

using namespace testing_support;

constexpr const char* kCategories =
    "SystemSummary+ComponentsPorts+ComponentsUSB++ComponentsPrinting+ComponentsStorage+"
    "ComponentsProblemDevices+ResourcesIO+ResourcesMemory+SWEnvEnvVars+SWEnvServices+"
    "SWEnvStartupPrograms+SWEnvRunningTasks+internetexplorer";

class SysInfoReportTest : public ::testing::Test {
protected:
    void NameTool(const std::string& path) {
        platform::RegKey key;
        ASSERT_EQ(platform::RegKey::Create(platform::RootKey::kLocalMachine,
                                           "Software\\Microsoft\\Shared Tools\\MSInfo", key),
                  0u);
        ASSERT_EQ(key.SetString("Path", path), 0u);
    }
    void NameToolFolder(const std::string& folder) {
        platform::RegKey key;
        ASSERT_EQ(platform::RegKey::Create(platform::RootKey::kLocalMachine,
                                           "Software\\Microsoft\\Shared Tools Location", key),
                  0u);
        ASSERT_EQ(key.SetString("MSInfo", folder), 0u);
    }
    // A tool of the test's own: a shell script.
    std::string Script(const std::string& name, const std::string& body) {
        const std::string path = root.Dir() + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }
    std::string Report() const { return root.Dir() + "/MKSysInfo.txt"; }

    TempSysroot root;
    RecordingLog log;
};

TEST_F(SysInfoReportTest, WithoutTheToolStartFailsAndSaysWhy) {
    CSysInfoReport report(log);
    EXPECT_FALSE(report.Start(Report()));
    EXPECT_EQ(report.Status(), "No MSInfo.exe application");
    // The first place decides even when its value is missing: the second is not tried.
    const std::string tools = root.Dir() + "/tools";
    std::filesystem::create_directories(tools);
    Script("tools/MSInfo32.exe", "touch \"$2\"");
    NameToolFolder(tools);
    platform::RegKey empty;
    platform::RegKey::Create(platform::RootKey::kLocalMachine,
                             "Software\\Microsoft\\Shared Tools\\MSInfo", empty);
    EXPECT_FALSE(report.Start(Report()));
    EXPECT_EQ(report.Status(), "No MSInfo.exe application");
    EXPECT_FALSE(std::filesystem::exists(Report()));
}

TEST_F(SysInfoReportTest, ToolsThatCannotStartGiveTheShellsReason) {
    std::filesystem::create_directories(root.Dir() + "/bin");
    std::ofstream(root.Dir() + "/bin/text.exe") << "not a program at all";
    const struct {
        std::string tool;
        const char* status;
    } cases[] = {
        {root.Dir() + "/bin/missing.exe", "File not found"},
        {root.Dir() + "/nofolder/missing.exe", "Path not found"},
        {root.Dir() + "/bin/text.exe", "Bad format"},
    };
    for (const auto& c : cases) {
        NameTool(c.tool);
        CSysInfoReport report(log);
        EXPECT_FALSE(report.Start(Report())) << c.tool;
        EXPECT_EQ(report.Status(), c.status) << c.tool;
    }
}

TEST_F(SysInfoReportTest, SecondPlaceToolGetsTheParametersAsTheyHaveAlwaysBeen) {
    const std::string tools = root.Dir() + "/tools";
    std::filesystem::create_directories(tools);
    Script("tools/MSInfo32.exe",
           "echo \"$@\" > \"" + root.Dir() + "/args.txt\"\necho report > \"$2\"");
    NameToolFolder(tools);
    CSysInfoReport report(log);
    ASSERT_TRUE(report.Start(Report())) << report.Status();
    EXPECT_TRUE(report.WaitForCompletion(60000));
    EXPECT_EQ(report.Status(), "Report completed");
    EXPECT_EQ(ReadFile(root.Dir() + "/args.txt"),
              "/report " + Report() + " /categories " + kCategories + "\n");
    EXPECT_EQ(CSysInfoReport::Parameters("C:\\x.txt"),
              std::string("/report C:\\x.txt /categories ") + kCategories);
    EXPECT_TRUE(log.WaitForLine("Report completed"));
}

TEST_F(SysInfoReportTest, RealToolWritesEveryCategoryAndTheWatcherWaitsForIt) {
    NameTool(platform::ToWindowsPath(BuiltProgram("tools/sysinfo/marnock-sysinfo")));
    // An old report is never taken for the new one.
    std::ofstream(Report()) << "an old report";
    CSysInfoReport report(log);
    ASSERT_TRUE(report.Start(Report())) << report.Status();
    ASSERT_TRUE(report.WaitForCompletion(60000)) << report.Status();
    EXPECT_EQ(report.Status(), "Report completed");
    const std::string text = ReadFile(Report());
    for (const char* section :
         {"[System Summary]", "[Ports]", "[USB]", "[Printing]", "[Storage]", "[Problem Devices]",
          "[I/O]", "[Memory]", "[Environment Variables]", "[Services]", "[Startup Programs]",
          "[Running Tasks]", "[Internet Settings]"}) {
        EXPECT_NE(text.find(section), std::string::npos) << section;
    }
    EXPECT_EQ(text.find("an old report"), std::string::npos);
    EXPECT_NE(text.find("System Root"), std::string::npos);
}

TEST_F(SysInfoReportTest, ReportPathWithoutAFolderIsWatchedInTheCurrentDirectory) {
    NameTool(platform::ToWindowsPath(BuiltProgram("tools/sysinfo/marnock-sysinfo")));
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(root.Dir());
    CSysInfoReport report(log);
    ASSERT_TRUE(report.Start("MKSysInfo.txt")) << report.Status();
    EXPECT_TRUE(report.WaitForCompletion(60000)) << report.Status();
    std::filesystem::current_path(previous);
    EXPECT_NE(ReadFile(Report()).find("[System Summary]"), std::string::npos);
}

TEST_F(SysInfoReportTest, ReportThatNeverComesTimesOutWithoutStatusAndStops) {
    NameTool(Script("silent.exe", "exit 0"));
    std::ofstream(Report()) << "an old report";
    CSysInfoReport report(log);
    ASSERT_TRUE(report.Start(Report()));
    EXPECT_FALSE(std::filesystem::exists(Report()));
    EXPECT_FALSE(report.WaitForCompletion(1500));
    EXPECT_EQ(report.Status(), "");
    report.Stop();
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(SysInfoReportTest, WatcherWaitsWhileTheToolStillHoldsTheReport) {
    // The test plays the tool that holds its report while it writes: the watcher must not take
    // the half-written report. Like the real tool, it locks the file before its name appears.
    NameTool(Script("slow.exe", "exit 0"));
    CSysInfoReport report(log);
    ASSERT_TRUE(report.Start(Report()));
    platform::File held;
    ASSERT_TRUE(held.Open(Report() + ".partial", platform::kAccessWrite,
                          platform::Creation::kCreateAlways, platform::kShareDelete));
    ASSERT_TRUE(
        platform::MoveFileEx(Report() + ".partial", Report(), platform::kMoveReplaceExisting));
    EXPECT_FALSE(report.WaitForCompletion(2000));
    held.Write("the whole report");
    held.Close();
    EXPECT_TRUE(report.WaitForCompletion(60000));
    EXPECT_EQ(report.Status(), "Report completed");
}

}  // namespace
