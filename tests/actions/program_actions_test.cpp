// Running programs and registering COM libraries: real programs and libraries of the
// demonstration product, their warnings and errors, and what the rollback undoes.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>

#include "actions/csd_run_program.h"
#include "platform/registry/registry.h"
#include "tests/actions/action_fixture.h"
#include "tests/service_manager/demo_programs.h"
#include "tests/support/run_program.h"
#include "ui/string_table.h"

namespace {

using testing_support::ActionTest;
using testing_support::DemoPrograms;
using testing_support::NoneRunningFrom;

constexpr char kDriverProgram[] = "%DemoDir%\\demo-driver-setup";

std::string RunProgram(const std::string& commandLine, const std::string& extra = "") {
    return "<Action type=\"runprogram\"><CommandLine>" + commandLine + "</CommandLine>" + extra +
           "</Action>";
}
std::string ComDll(const char* type, const std::string& path) {
    return std::string("<Action type=\"") + type + "\"><LocalPath>" + path +
           "</LocalPath></Action>";
}

class ProgramActionTest : public ActionTest {
protected:
    ProgramActionTest() : demo(DemoPrograms::PlaceIn(root)) {
        engine->SetVariable("DemoDir", demo.folder);
        std::filesystem::create_directories(root.DriveC() + "/Program Files/Brenmoor");
        // Every Windows machine has this key; registering a class must not seem to create it.
        platform::RegKey classes;
        platform::RegKey::Create(platform::RootKey::kClassesRoot, "CLSID", classes);
        for (const char* library : {"libtest_com_no_register.so", "libtest_com_failing.so"}) {
            std::filesystem::copy_file(
                testing_support::BuiltProgram(std::string("tests/actions/") + library),
                root.DriveC() + "/Program Files/Brenmoor/" + library);
        }
        Write("C:\\Program Files\\Brenmoor\\readme.txt", "no program, no library");
    }
    ~ProgramActionTest() override {
        set.Clear();
        testing_support::KillProcessesRunningFrom(root.Dir());
        CsdRunProgram::SetWaitTimeoutForTests(CsdRunProgram::kWaitTimeoutMs);
    }

    // What the driver program recorded of its last run.
    std::string Recorded(const char* value) {
        platform::RegKey key;
        std::string text;
        platform::RegKey::Open(platform::RootKey::kLocalMachine,
                               "SOFTWARE\\Brenmoor\\DemoDriverSetup", key);
        key.QueryString(value, text);
        return text;
    }
    bool Registered() {
        platform::RegKey key;
        return platform::RegKey::Open(platform::RootKey::kClassesRoot,
                                      "Marnock.DemoComponent\\CLSID", key) == 0;
    }
    std::string InprocServer() {
        platform::RegKey key;
        std::string path;
        platform::RegKey::Open(platform::RootKey::kClassesRoot,
                               "CLSID\\{6F1C2A3E-8B4D-4E7A-9C21-5D3B7E8F9A10}\\InprocServer32",
                               key);
        key.QueryString("", path);
        return path;
    }

    DemoPrograms demo;
};

TEST_F(ProgramActionTest, ProgramIsWaitedForUnlessNoWaitAndTheRollbackEndsOneStillRunning) {
    ASSERT_TRUE(Load(RunProgram(std::string("\"") + kDriverProgram + "\" /hwnd:77 \"a b\"")));
    ASSERT_TRUE(Run());
    // Waited for: its record is complete when the action ends.
    EXPECT_EQ(Recorded("Window"), "77");
    EXPECT_EQ(Recorded("CommandLine"), "/hwnd:77 \"a b\"");
    RollbackAll();
    Commit();

    ASSERT_TRUE(Load(RunProgram(std::string("\"") + kDriverProgram + "\" --sleep 600000",
                                "<NoWait>1</NoWait>")));
    ASSERT_TRUE(Run());
    EXPECT_TRUE(testing_support::Eventually(
        [&] { return testing_support::ProcessesRunningFrom(root.Dir()).size() == 1; }));
    RollbackAll();
    EXPECT_TRUE(NoneRunningFrom(root.Dir()));
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(engine->Completion().FailureCode(), 0);
}

TEST_F(ProgramActionTest, CommandLineThatExpandsPastTheBoundStartsNothing) {
    engine->SetVariable("big", std::string(40000, 'x'));
    std::string references;
    for (int i = 0; i < 26; ++i) {
        references += "%big%";
    }
    ASSERT_TRUE(Load(RunProgram(std::string("\"") + kDriverProgram + "\" /hwnd:77 " + references)));
    EXPECT_FALSE(Run());
    // A program once started cannot be taken back: it never ran, so it recorded nothing.
    EXPECT_EQ(Recorded("CommandLine"), "");
    EXPECT_TRUE(NoneRunningFrom(root.Dir()));
    EXPECT_TRUE(Logged("Variables cannot be expanded: the text starting \"\"" +
                       std::string(kDriverProgram)));
    EXPECT_TRUE(Logged("would grow past 65536 characters"));
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(ProgramActionTest, ProgramRunningTooLongIsEndedWithAWarningAndTheRunGoesOn) {
    CsdRunProgram::SetWaitTimeoutForTests(200);
    const std::string commandLine = std::string("\"") + kDriverProgram + "\" --sleep 600000";
    ASSERT_TRUE(Load(RunProgram(commandLine)));
    ASSERT_TRUE(Run());
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, FormatMessageId(381, {engine->Expand(commandLine)}));
    EXPECT_EQ(ui.boxes[0].style, static_cast<unsigned>(kMbIconWarning));
    EXPECT_TRUE(NoneRunningFrom(root.Dir()));
    EXPECT_EQ(engine->Completion().FailureCode(), 0);
}

TEST_F(ProgramActionTest, ProgramThatCannotStartIsOnlyWarnedAbout) {
    const struct {
        const char* commandLine;
        const char* shown;
        const char* reason;
    } cases[] = {
        {"%ProgramFiles%\\Brenmoor\\missing.exe /q", "C:\\Program Files\\Brenmoor\\missing.exe /q",
         "The file was not found."},
        // Unbalanced quotes: the whole rest is the program's path, whose "/" separates folders.
        {"\"%DemoDir%\\demo-driver-setup /q", "", "The path was not found."},
        {"\"%ProgramFiles%\\Brenmoor\\readme.txt\"", "\"C:\\Program Files\\Brenmoor\\readme.txt\"",
         "The file is not a program or library that this system can run."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine);
        ui.boxes.clear();
        ASSERT_TRUE(Load(RunProgram(c.commandLine)));
        EXPECT_TRUE(Run());
        ASSERT_EQ(ui.boxes.size(), 1u);
        const std::string shown = *c.shown != '\0' ? c.shown : engine->Expand(c.commandLine);
        EXPECT_EQ(ui.boxes[0].text, "An attempt to run the following command failed:\n\n" + shown +
                                        "\n\nReason: " + c.reason);
        EXPECT_EQ(ui.boxes[0].style, static_cast<unsigned>(kMbIconWarning));
        EXPECT_EQ(engine->Completion().FailureCode(), 0);
        RollbackAll();
    }
}

TEST_F(ProgramActionTest, RegisteredLibraryIsUnregisteredOnRollback) {
    const auto before = Shot();
    ASSERT_TRUE(Load(ComDll("registercomdll", "%DemoDir%\\libdemo_com.so")));
    ASSERT_TRUE(Run());
    EXPECT_TRUE(Registered());
    EXPECT_EQ(InprocServer(), demo.com);
    RollbackAll();
    EXPECT_FALSE(Registered());
    const auto after = Shot();
    EXPECT_TRUE(before == after) << before.Difference(after);
}

TEST_F(ProgramActionTest, UnregisteredLibraryIsRegisteredAgainOnRollback) {
    ASSERT_TRUE(Load(ComDll("registercomdll", demo.com)));
    ASSERT_TRUE(Run());
    Commit();
    const auto before = Shot();
    ASSERT_TRUE(Load(ComDll("unregistercomdll", demo.com) +
                     ComDll("unregistercomdll", "C:\\Program Files\\Brenmoor\\missing.so")));
    ASSERT_TRUE(Run());
    EXPECT_FALSE(Registered());
    RollbackAll();
    EXPECT_TRUE(Registered());
    const auto after = Shot();
    EXPECT_TRUE(before == after) << before.Difference(after);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(ProgramActionTest, LibraryThatCannotRegisterFailsWith390AndTheReason) {
    const struct {
        const char* path;
        const char* reason;
    } cases[] = {
        {"%ProgramFiles%\\Brenmoor\\libtest_com_no_register.so",
         "The library has no entry point of that name."},
        {"%ProgramFiles%\\Brenmoor\\libtest_com_failing.so", "Access is denied."},
        {"%ProgramFiles%\\Brenmoor\\readme.txt",
         "The file is not a program or library that this system can run."},
        {"%ProgramFiles%\\Brenmoor\\missing.so",
         "The library, or a library it needs, was not found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ui.boxes.clear();
        engine->ReportFailure(0);
        const auto before = Shot();
        ASSERT_TRUE(Load(ComDll("registercomdll", c.path)));
        EXPECT_FALSE(Run());
        ASSERT_EQ(ui.boxes.size(), 1u);
        // The path as written; the engine expands the message as it shows it.
        EXPECT_EQ(ui.boxes[0].text, engine->Expand(FormatMessageId(390, {c.path, c.reason})));
        EXPECT_EQ(ui.boxes[0].style, static_cast<unsigned>(kMbIconError));
        EXPECT_EQ(engine->Completion().FailureCode(), 11);
        Commit();
        EXPECT_TRUE(before == Shot());
    }
}

}  // namespace
