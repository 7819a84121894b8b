// The engine's construction from its command line, its variables and the services it offers.
#include <gtest/gtest.h>
#include <filesystem>

#include "engine/installer.h"
#include "platform/base/paths.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::RecordingUi;
using testing_support::TempSysroot;

// The program's folder has a space in it; Engine puts quotes around it so the command line's first
// token stays whole.
constexpr const char* kProgram = "C:\\Program Files\\Brenmoor\\Setup.exe";

std::unique_ptr<CInstaller> Engine(const std::string& arguments,
                                   const std::string& program = kProgram) {
    return std::make_unique<CInstaller>(
        ProcessIdentity{"\"" + program + "\" " + arguments, program});
}

// Each test gets a fresh TempSysroot. The constructor adds the program's folder, which the engine
// is expected to make its current directory.
class InstallerTest : public ::testing::Test {
protected:
    InstallerTest() {
        std::filesystem::create_directories(root.DriveC() + "/Program Files/Brenmoor");
    }
    TempSysroot root;
};

TEST_F(InstallerTest, BuiltInFolderVariables) {
    auto engine = Engine("");
    const struct {
        const char* reference;
        const char* value;
    } cases[] = {
        {"%WinDir%", "C:\\Windows"},
        {"%WinSysDir%", "C:\\Windows\\System32"},
        {"%ProgramFiles%", "C:\\Program Files"},
        {"%ProgramFilesCommon%", "C:\\Program Files\\Common Files"},
        {"%StartMenu%", "C:\\ProgramData\\Microsoft\\Windows\\Start Menu"},
        {"%StartMenuPrograms%", "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
        {"%StartUpFolder%", "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
        {"%Desktop%", "C:\\Users\\Public\\Desktop"},
        {"%Temp%", "C:\\Windows\\Temp"},
        {"%InstallExe%", kProgram},
    };
    // Each built-in name expands to its folder under drive C of the test system root, and
    // %InstallExe% expands to the full program path.
    for (const auto& c : cases) {
        EXPECT_EQ(engine->Expand(c.reference), c.value);
    }
    // The program's folder is the current directory.
    EXPECT_EQ(platform::GetCurrentDirectory(), "C:\\Program Files\\Brenmoor");
}

TEST_F(InstallerTest, MissingFolderLeavesItsReferenceUnexpanded) {
    // The public desktop folder is removed before the engine is built, so %Desktop% is expected to
    // stay as written rather than name a folder that is not there.
    std::filesystem::remove(root.DriveC() + "/Users/Public/Desktop");
    auto engine = Engine("");
    EXPECT_EQ(engine->Expand("%Desktop%\\x.lnk"), "%Desktop%\\x.lnk");
}

TEST_F(InstallerTest, ExpandFollowsItsScanRules) {
    auto engine = Engine("");
    // A's value refers to B, which is set afterwards, so references are looked up when Expand
    // runs, not when SetVariable stores them.
    engine->SetVariable("A", "%B%");
    engine->SetVariable("B", "x");
    engine->SetVariable("Self", "%Self%");
    engine->SetVariable("Pre", "%Pre%y");
    engine->SetVariable("Doubler", "%Doubler%%Doubler%");
    // An empty name is accepted, so "%%" is a reference to it, not an escaped percent sign.
    engine->SetVariable("", "empty name");
    // When a name is unknown, the scan takes its closing '%' as the start of the next reference.
    // "%Nothing%Temp%" keeps "%Nothing" and expands "%Temp%". "a%q%c%B%" skips %q% and %c% and
    // expands %B% to x. A lone "%" or an unclosed "%unknown" stays as written.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"no references", "no references"},
        {"", ""},
        {"100%", "100%"},
        {"%windir%\\system32", "C:\\Windows\\system32"},
        {"%Nothing%Temp%", "%NothingC:\\Windows\\Temp"},
        {"%Temp%;%Temp%", "C:\\Windows\\Temp;C:\\Windows\\Temp"},
        {"%A%", "x"},
        {"%Self%", "%Self%"},
        // Ten rounds at one place, then the scan moves past what is left.
        {"%Pre%", "%Pre%yyyyyyyyyy"},
        {"%%", "empty name"},
        {"%unknown", "%unknown"},
        {"a%q%c%B%", "a%q%cx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine->Expand(c.text), c.expected) << c.text;
    }
    // A value that doubles its own reference stops growing at the size limit.
    const std::string grown = engine->Expand("%Doubler%");
    EXPECT_LE(grown.size(), 64u * 1024u);
    EXPECT_GT(grown.size(), 1000u);
    // Two values that move their references one place on with every round never repeat at one
    // place; the expansion ends after 1000 replacements instead of rescanning for minutes.
    engine->SetVariable("Drift", "!%Back%");
    engine->SetVariable("Back", "%Drift%");
    // Expanding %Drift% gives "!%Back%", and expanding %Back% gives "!%Drift%", one place further
    // on. Each two replacements add one '!', so 1000 replacements leave 500 '!' and a final
    // unexpanded "%Drift%".
    EXPECT_EQ(engine->Expand("%Drift%"), std::string(500, '!') + "%Drift%");
}

TEST_F(InstallerTest, VariablesIgnoreCaseAndDumpEveryEntry) {
    auto engine = Engine("");
    engine->SetVariable("InstallDir", "C:\\One");
    // Names compare without case, so this call replaces the first entry. The dump is expected to
    // keep the first spelling with the second value, and each entry ends in a space.
    engine->SetVariable("INSTALLDIR", "C:\\Two");
    EXPECT_EQ(engine->Expand("%installdir%"), "C:\\Two");
    const std::string dump = engine->DumpVariables();
    EXPECT_NE(dump.find("InstallDir=C:\\Two "), std::string::npos);
    EXPECT_NE(dump.find("WinDir=C:\\Windows "), std::string::npos);
    EXPECT_EQ(dump.find("C:\\One"), std::string::npos);
}

// The default log is the program's file name in C:\Windows\Temp with its last extension replaced
// by ".txt" (Setup.new.exe gives Setup.new.txt), but a bare ".exe" gets ".exe.txt" added. Options
// take '-' or '/', ':' or '=', and any case. "/log" with no value keeps the default. The last
// /initconfig wins, and an empty one keeps "setup". The named-mode name, in the program's file or
// folder, sets named mode. /namedconfig turns its spaces into %20.
TEST_F(InstallerTest, OptionsDecideLogConfigurationAndNames) {
    const struct {
        const char* arguments;
        const char* program;
        const char* logPath;
        const char* setupName;
        const char* configName;
        bool named;
    } cases[] = {
        {"", kProgram, "C:\\Windows\\Temp\\Setup.txt", "setup", "", false},
        {"", "C:\\Program Files\\Brenmoor\\Setup.new.exe", "C:\\Windows\\Temp\\Setup.new.txt",
         "setup", "", false},
        {"", "C:\\Program Files\\Brenmoor\\.exe", "C:\\Windows\\Temp\\.exe.txt", "setup", "",
         false},
        {"\"-LOG=C:\\a b\\x.txt\"", kProgram, "C:\\a b\\x.txt", "setup", "", false},
        {"/log", kProgram, "C:\\Windows\\Temp\\Setup.txt", "setup", "", false},
        {"/initconfig:demo /initconfig:prod", kProgram, "C:\\Windows\\Temp\\Setup.txt", "prod", "",
         false},
        {"/initconfig:", kProgram, "C:\\Windows\\Temp\\Setup.txt", "setup", "", false},
        {"", "C:\\Program Files\\Brenmoor\\MkEftpSetup.exe", "C:\\Windows\\Temp\\MkEftpSetup.txt",
         "namedsetup", "", true},
        {"/initconfig=x", "C:\\MKEFTPSETUP\\Setup.exe", "C:\\Windows\\Temp\\Setup.txt", "x", "",
         true},
        {"\"/namedconfig:Shop Two East\"", kProgram, "C:\\Windows\\Temp\\Setup.txt", "setup",
         "Shop%20Two%20East", false},
    };
    for (const auto& c : cases) {
        auto engine = Engine(c.arguments, c.program);
        EXPECT_EQ(engine->LogPath(), c.logPath) << c.arguments << " " << c.program;
        EXPECT_EQ(engine->Loader().SetupName(), c.setupName) << c.arguments;
        EXPECT_EQ(engine->Loader().ConfigName(), c.configName) << c.arguments;
        EXPECT_EQ(engine->Loader().NamedMode(), c.named) << c.program;
        // %name% is defined only when a configuration name was given; otherwise the reference
        // stays unexpanded.
        if (*c.configName != '\0') {
            EXPECT_EQ(engine->Expand("%name%"), c.configName);
        } else {
            EXPECT_EQ(engine->Expand("%name%"), "%name%");
        }
    }
}

TEST_F(InstallerTest, CommandLineQueries) {
    // Options match without case, but only with a leading '-' or '/': the bare word "silent"
    // counts for nothing, and "/com" with no value gives an empty port.
    auto engine = Engine("-Silent /com:3 /noppsearch silent");
    EXPECT_TRUE(engine->IsSilent());
    EXPECT_EQ(engine->ComPortOption(), "3");
    EXPECT_TRUE(engine->NoPinpadSearch());
    auto plain = Engine("silent /com");
    EXPECT_FALSE(plain->IsSilent());
    EXPECT_EQ(plain->ComPortOption(), "");
    EXPECT_FALSE(plain->NoPinpadSearch());
}

TEST_F(InstallerTest, ShowMessageExpandsLogsClosesTheWaitAndUsesTheProductCaption) {
    auto engine = Engine("");
    RecordingUi ui;
    ui.button = kIdYes;
    engine->SetUi(&ui);
    // The text goes through Expand only, with no printf formatting, so "100% %s" reaches the box
    // unchanged.
    EXPECT_EQ(engine->ShowMessage("Folder %WinDir% 100% %s", kMbIconWarning), kIdYes);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Folder C:\\Windows 100% %s");
    EXPECT_EQ(ui.boxes[0].caption, " Setup");  // no product name before the configuration
    EXPECT_EQ(ui.boxes[0].style, static_cast<unsigned>(kMbIconWarning));
    // Showing a box first closes the wait message, which is why "close" is the first event.
    EXPECT_EQ(ui.events.front(), "close");
    const auto lines = engine->RecentLines();
    // The box's text is also logged, after a "Message Box:" line and ending in CRLF.
    EXPECT_EQ(lines.back(), "Message Box:\r\nFolder C:\\Windows 100% %s\r\n");

    engine->ShowMessageId(306, 0);
    EXPECT_EQ(ui.boxes.back().text,
              "Only one Brenmoor product may be installed/removed at a time.");
    // The RecordingUi is local, so the engine's pointer to it is cleared before it goes out of
    // scope.
    engine->SetUi(nullptr);
}

TEST_F(InstallerTest, QuestionsAndWaitMessagesGoThroughTheFrontEnd) {
    auto engine = Engine("");
    RecordingUi ui;
    engine->SetUi(&ui);
    // Ask and AskRetry expand their text and are recorded as "warning:" and "retry:" events. The
    // RecordingUi answers yes until answer is set to false.
    EXPECT_TRUE(engine->Ask("Overwrite %Temp%?")->IsYes());
    ui.answer = false;
    EXPECT_FALSE(engine->AskRetry("Retry %Temp%?")->IsYes());
    engine->AskSearchAgain();
    engine->ShowWaitMessage(203);
    engine->ShowWaitMessage(99999);  // no text: nothing shown
    // Unlike the questions, ShowWaitText shows its text as given, leaving %Temp% unexpanded.
    engine->ShowWaitText("%Temp% as it is");
    engine->CloseWaitMessage();
    EXPECT_EQ(engine->GetWindowHandle(), 0x1234u);
    const std::vector<std::string> expected = {
        "warning:Overwrite C:\\Windows\\Temp?",
        "retry:Retry C:\\Windows\\Temp?",
        "error:Your EFTPOS pinpad could not be detected. Setup cannot continue until the "
        "pinpad is detected.\n\nWould you like to search again?",
        "close",
        "wait:Please wait while setup downloads product information from the internet...",
        "close",
        "wait:%Temp% as it is",
        "close",
    };
    EXPECT_EQ(ui.events, expected);
    engine->SetUi(nullptr);
}

TEST_F(InstallerTest, DestructionDeletesNothingThatWasNotItsOwn) {
    const std::string log = root.DriveC() + "/Windows/Temp/Setup.txt";
    Engine("").reset();
    // The log stays for the technician.
    EXPECT_TRUE(std::filesystem::exists(log));
}

}  // namespace
