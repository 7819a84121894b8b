// Shell links saved and loaded back through the link object, on either system.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/shell/shell_execute.h"
#include "platform/shell/shell_link.h"
#include "tests/support/scratch.h"
#include "tests/support/wine.h"

namespace {

// Wine's own differences from Windows are noted where a test meets them.
using testing_support::UnderWine;

// Each test works in its own scratch folder; Path joins names with the separator of the system the
// test runs on.
class ShellLinkRoundTrip : public testing::Test {
protected:
    std::string Path(const std::string& name) const {
#ifdef _WIN32
        return scratch.Dir() + "\\" + name;
#else
        return scratch.Dir() + "/" + name;
#endif
    }

    testing_support::Scratch scratch;
};

TEST_F(ShellLinkRoundTrip, EveryPropertyComesBackFromTheFile) {
    const struct {
        const char* name;
        const char* target;
        const char* arguments;
        const char* workingDir;
        const char* description;
        const char* icon;
        int iconIndex;
        int showCommand;
    } cases[] = {
        {"plain", "C:\\Program Files\\Brenmoor\\pos.exe", "", "", "", "", 0, 1},
        {"every field", "C:\\Program Files\\Brenmoor\\setup.exe", "/config \"a b.xml\" -q",
         "C:\\Program Files\\Brenmoor", "Terminal setup", "C:\\Program Files\\Brenmoor\\pos.ico", 3,
         1},
        {"minimised", "C:\\Windows\\notepad.exe", "readme.txt", "C:\\Windows", "Notes", "", 0, 7},
        {"maximised", "C:\\Windows\\notepad.exe", "", "", "", "C:\\Windows\\notepad.exe", 0, 3},
        {"text beyond ASCII", "C:\\Program Files\\Brenmoor\\pos.exe", "--name=K\xc3\xa4ssa",
         "C:\\Program Files\\Brenmoor", "Caf\xc3\xa9 \xe2\x82\xac terminal", "", 0, 1},
    };
    // Each case goes through the whole object path: create, set, save through IPersistFile, then
    // load into a fresh link and compare.
    for (const auto& c : cases) {
        const std::string file = Path(std::string(c.name) + ".lnk");
        std::unique_ptr<platform::ShellLink> link;
        ASSERT_EQ(platform::CreateShellLink(link), platform::kSOk);
        EXPECT_EQ(link->SetPath(c.target), platform::kSOk) << c.name;
        EXPECT_EQ(link->SetArguments(c.arguments), platform::kSOk) << c.name;
        EXPECT_EQ(link->SetWorkingDirectory(c.workingDir), platform::kSOk) << c.name;
        EXPECT_EQ(link->SetDescription(c.description), platform::kSOk) << c.name;
        // The icon is set only when the case has one, and its index is compared only then.
        if (*c.icon != '\0') {
            EXPECT_EQ(link->SetIconLocation(c.icon, c.iconIndex), platform::kSOk) << c.name;
        }
        EXPECT_EQ(link->SetShowCmd(c.showCommand), platform::kSOk) << c.name;
        platform::IPersistFile* persist = link->QueryPersistFile();
        ASSERT_NE(persist, nullptr);
        ASSERT_EQ(persist->Save(file, true), platform::kSOk) << c.name;
        // Saving with true makes the saved file the current file.
        EXPECT_EQ(persist->GetCurFile(), file) << c.name;
        EXPECT_GT(std::filesystem::file_size(file), 0u) << c.name;

        platform::ShellLink loaded;
        ASSERT_EQ(loaded.Load(file, platform::kStgmRead), platform::kSOk) << c.name;
        EXPECT_EQ(loaded.GetPath(), c.target) << c.name;
        EXPECT_EQ(loaded.GetArguments(), c.arguments) << c.name;
        EXPECT_EQ(loaded.GetWorkingDirectory(), c.workingDir) << c.name;
        EXPECT_EQ(loaded.GetDescription(), c.description) << c.name;
        // Starts at -1, so an index the getter never wrote cannot pass as 0.
        int iconIndex = -1;
        EXPECT_EQ(loaded.GetIconLocation(&iconIndex), c.icon) << c.name;
        if (*c.icon != '\0') {
            EXPECT_EQ(iconIndex, c.iconIndex) << c.name;
        }
        // Wine's link object writes no show command (the file holds 0) and reads every link
        // back as a normal window.
        EXPECT_EQ(loaded.GetShowCmd(), UnderWine() ? platform::kSwShowNormal : c.showCommand)
            << c.name;
        EXPECT_EQ(loaded.GetCurFile(), file) << c.name;
    }
}

// Cases: no file, a file of plain text and an empty file; all must fail the same way.
TEST_F(ShellLinkRoundTrip, LoadingWhatIsNoLinkFails) {
    const struct {
        const char* name;
        const char* bytes;  // nullptr: no file at all
    } cases[] = {
        {"missing.lnk", nullptr},
        {"text.lnk", "this is no link"},
        {"empty.lnk", ""},
    };
    for (const auto& c : cases) {
        const std::string file = Path(c.name);
        if (c.bytes != nullptr) {
            std::ofstream(file, std::ios::binary) << c.bytes;
        }
        platform::ShellLink link;
        EXPECT_TRUE(platform::Failed(link.Load(file, platform::kStgmRead))) << c.name;
        // A failed load leaves the link with no current file.
        EXPECT_EQ(link.GetCurFile(), "") << c.name;
    }
}

TEST_F(ShellLinkRoundTrip, SavingIntoAMissingFolderFailsAndWritesNothing) {
    platform::ShellLink link;
    ASSERT_EQ(link.SetPath("C:\\Windows\\notepad.exe"), platform::kSOk);
    // The folder is never created, so the save has nowhere to write.
    const std::string file = Path("no such folder") +
#ifdef _WIN32
                             "\\x.lnk";
#else
                             "/x.lnk";
#endif
    EXPECT_TRUE(platform::Failed(link.Save(file, true)));
    // The failed save leaves no file and, on the next line, no current file.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(link.GetCurFile(), "");
}

}  // namespace
