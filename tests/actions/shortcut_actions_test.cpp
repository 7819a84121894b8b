// Shortcut actions: links made, updated and deleted in their folders, read back by lnkinfo;
// rollback leaves the system root as it was, commit leaves exactly the change; a pipe in a link's
// place is refused at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <algorithm>
#include <filesystem>

#include "platform/files/file.h"
#include "platform/shell/shell_link.h"
#include "tests/actions/action_fixture.h"
#include "tests/support/lnkinfo.h"

namespace {

using testing_support::ActionTest;
using testing_support::Snapshot;

// Windows form of the start menu programs folder. The first test shows that %StartMenuPrograms%
// expands to it. Windows paths are mapped under the test root through Host.
constexpr const char* kPrograms = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
// Link target. The fixture writes a file here so that every link points to an existing program.
constexpr const char* kTarget = "C:\\Program Files\\Brenmoor\\EFTPOS\\pos.exe";

// Always writes all five children, even empty ones, so an empty StartIn or Arguments is present
// but blank rather than missing.
std::string Create(const std::string& folder, const std::string& name, const std::string& target,
                   const std::string& startIn = "", const std::string& arguments = "") {
    return "<Action type=\"CreateShortcut\"><Folder>" + folder + "</Folder><Name>" + name +
           "</Name><Target>" + target + "</Target><StartIn>" + startIn + "</StartIn><Arguments>" +
           arguments + "</Arguments></Action>";
}

// extra is appended after Name, for example a Force element.
std::string Delete(const std::string& folder, const std::string& name,
                   const std::string& extra = "") {
    return "<Action type=\"deleteshortcut\"><Folder>" + folder + "</Folder><Name>" + name +
           "</Name>" + extra + "</Action>";
}

// What differs between two snapshots, as the lines of Snapshot::Difference.
std::string Changes(const Snapshot& before, const Snapshot& after) {
    return before.Difference(after);
}

// Sets InstallDir to the target's folder and creates that folder with the target file in it. As a
// result, %InstallDir%\pos.exe expands to kTarget.
class ShortcutActionTest : public ActionTest {
protected:
    ShortcutActionTest() {
        engine->SetVariable("InstallDir", "C:\\Program Files\\Brenmoor\\EFTPOS");
        std::filesystem::create_directories(root.DriveC() + "/Program Files/Brenmoor/EFTPOS");
        Write(kTarget, "program");
    }

    // Maps the Windows path to the host and parses lnkinfo's output. The result is indexed by
    // field name and carries exitCode and output for diagnostics.
    testing_support::LnkInfo Lnk(const std::string& windowsPath) {
        return testing_support::ReadWithLnkinfo(Host(windowsPath));
    }

    // A link made by someone else, with an icon, a description, a hot key and a show command.
    void MakeUserLink(const std::string& path) {
        platform::ShellLink link;
        link.SetPath("C:\\Old\\pos.exe");
        link.SetDescription("Point of sale");
        link.SetIconLocation("C:\\Old\\pos.ico", 2);
        // The hot key and show command are read back after an update to prove that the action
        // keeps them.
        link.SetHotkey(0x0650);
        link.SetShowCmd(3);
        link.SetArguments("/old");
        ASSERT_EQ(link.Save(path, false), platform::kSOk);
    }
};

TEST_F(ShortcutActionTest, NewFolderAndLinkAreRemovedOnRollbackAndKeptOnCommit) {
    // The new folder under the start menu, in the form the link path is read from.
    const std::string folder = std::string(kPrograms) + "\\Brenmoor EFTPOS";
    const auto before = Shot();
    ASSERT_TRUE(Load(Create("%StartMenuPrograms%\\Brenmoor EFTPOS", "POS", "%InstallDir%\\pos.exe",
                            "%InstallDir%", "/terminal \"%InstallDir%\\pos.xml\"")));
    // The progress text keeps %InstallDir% unexpanded, while the link itself gets the expanded
    // values checked below.
    EXPECT_EQ(set.actions[0]->ProgressText(),
              "Creating shortcut icon \"POS\", startin: \"%InstallDir%\"...");
    EXPECT_TRUE(set.actions[0]->IncludeInReinstall());
    ASSERT_TRUE(Run());
    const auto info = Lnk(folder + "\\POS.lnk");
    ASSERT_EQ(info.exitCode, 0) << info.output;
    EXPECT_EQ(info["Local path"], kTarget);
    EXPECT_EQ(info["Working directory"], "C:\\Program Files\\Brenmoor\\EFTPOS");
    EXPECT_EQ(info["Command line arguments"],
              "/terminal \"C:\\Program Files\\Brenmoor\\EFTPOS\\pos.xml\"");
    // The rollback removes both the link and the folder it created.
    RollbackAll();
    EXPECT_TRUE(before == Shot()) << Changes(before, Shot());

    // A second run, committed this time. The only differences from before are the new folder and
    // its link.
    ASSERT_TRUE(Load(Create("%StartMenuPrograms%\\Brenmoor EFTPOS", "POS", kTarget)));
    ASSERT_TRUE(Run());
    Commit();
    EXPECT_EQ(Changes(before, Shot()),
              "only after: file ProgramData/Microsoft/Windows/Start Menu/Programs/Brenmoor EFTPOS "
              "= mode 493 folder\n"
              "only after: file ProgramData/Microsoft/Windows/Start Menu/Programs/Brenmoor "
              "EFTPOS/POS.lnk = " +
                  Shot().items["file ProgramData/Microsoft/Windows/Start Menu/Programs/Brenmoor "
                               "EFTPOS/POS.lnk"] +
                  "\n");
}

TEST_F(ShortcutActionTest, MissingParentIsCreatedAndKeptOnRollback) {
    const auto before = Shot();
    // Neither C:\Links nor C:\Links\Brenmoor exists, so the action creates the whole chain.
    ASSERT_TRUE(Load(Create("C:\\Links\\Brenmoor\\EFTPOS", "POS", kTarget)));
    ASSERT_TRUE(Run());
    EXPECT_EQ(Lnk("C:\\Links\\Brenmoor\\EFTPOS\\POS.lnk")["Local path"], kTarget);
    RollbackAll();
    // Rollback removes the EFTPOS folder the link lived in but keeps the two parents created for
    // it, as the expected difference shows.
    Commit();
    // The folder itself goes; the parents made for it stay.
    EXPECT_EQ(Changes(before, Shot()),
              "only after: file Links = mode 493 folder\n"
              "only after: file Links/Brenmoor = mode 493 folder\n");
}

TEST_F(ShortcutActionTest, ExistingLinkKeepsItsPropertiesAndRollbackRestoresItsBytes) {
    const std::string link = std::string(kPrograms) + "\\POS.lnk";
    // The user's link has a description, icon, hot key and show command that the action never
    // sets.
    MakeUserLink(link);
    const std::string original = Read(link);
    const auto before = Shot();
    ASSERT_TRUE(Load(Create(kPrograms, "POS", kTarget, "C:\\Work", "/new")));
    ASSERT_TRUE(Run());
    // During the run the original bytes are kept beside the link as POS.backup.lnk.
    EXPECT_EQ(Read(std::string(kPrograms) + "\\POS.backup.lnk"), original);
    const auto info = Lnk(link);
    EXPECT_EQ(info["Local path"], kTarget);
    EXPECT_EQ(info["Working directory"], "C:\\Work");
    EXPECT_EQ(info["Command line arguments"], "/new");
    // Target, working directory and arguments are replaced, while description, icon, hot key and
    // show command come from the user's link.
    EXPECT_EQ(info["Description"], "Point of sale");
    EXPECT_EQ(info["Icon location"], "C:\\Old\\pos.ico");
    platform::ShellLink updated;
    ASSERT_EQ(updated.Load(link, platform::kStgmRead), platform::kSOk);
    EXPECT_EQ(updated.GetHotkey(), 0x0650);
    EXPECT_EQ(updated.GetShowCmd(), 3);
    RollbackAll();
    // The rollback puts back the original bytes and removes the backup, and the following commit
    // changes nothing more.
    EXPECT_EQ(Read(link), original);
    EXPECT_TRUE(before == Shot()) << Changes(before, Shot());
    Commit();
    EXPECT_TRUE(before == Shot()) << Changes(before, Shot());

    // Committed: only the link's bytes changed, and no backup is left.
    ASSERT_TRUE(Load(Create(kPrograms, "POS", kTarget, "C:\\Work", "/new")));
    ASSERT_TRUE(Run());
    Commit();
    const auto after = Shot();
    // The same item count after commit shows that no backup file stays behind. The link's bytes
    // differ from the original.
    ASSERT_EQ(after.items.size(), before.items.size()) << Changes(before, after);
    EXPECT_NE(Read(link), original);
}

TEST_F(ShortcutActionTest, EmptyStartInAndArgumentsGiveOnlyTheTarget) {
    // A StartIn of a single space counts as empty, so lnkinfo reports no working directory.
    ASSERT_TRUE(Load(Create(kPrograms, "POS", "%InstallDir%\\pos.exe", " ", "")));
    ASSERT_TRUE(Run());
    const auto info = Lnk(std::string(kPrograms) + "\\POS.lnk");
    EXPECT_EQ(info["Local path"], kTarget);
    EXPECT_EQ(info["Working directory"], "(none)");
    EXPECT_EQ(info["Command line arguments"], "(none)");
    EXPECT_EQ(info["Description"], "(none)");
}

TEST_F(ShortcutActionTest, ParametersAreUsedTrimmed) {
    ASSERT_TRUE(
        Load("<Action type=\"createshortcut\"><Folder>\n  %StartMenuPrograms%\\Brenmoor \t"
             "\r\n</Folder><Name>  POS\n</Name><Target> %InstallDir%\\pos.exe </Target>"
             "<StartIn>\n%InstallDir%\n</StartIn></Action>" +
             Delete("  C:\\Links \n", "\tPOS  ")));
    EXPECT_EQ(set.actions[0]->ProgressText(),
              "Creating shortcut icon \"POS\", startin: \"%InstallDir%\"...");
    EXPECT_EQ(set.actions[1]->ProgressText(), "Removing shortcut icon \"POS\"...");
    // The delete names C:\Links\POS, which does not exist, and the run still succeeds.
    ASSERT_TRUE(Run());
    const auto info = Lnk(std::string(kPrograms) + "\\Brenmoor\\POS.lnk");
    EXPECT_EQ(info["Local path"], kTarget);
    EXPECT_EQ(info["Working directory"], "C:\\Program Files\\Brenmoor\\EFTPOS");
}

TEST_F(ShortcutActionTest, FolderThatCannotBeCreatedIsPutToTheUser) {
    // A file named Blocker stands where a parent folder is needed, so the folder cannot be
    // created.
    Write("C:\\Blocker", "a file where the folder should go");
    const struct {
        bool answer;  // Yes is what the console answers
        bool succeeds;
        std::size_t questions;
    } cases[] = {{true, true, 1}, {false, false, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        ui.answer = c.answer;
        ui.events.clear();
        engine->ReportFailure(0);
        const auto before = Shot();
        ASSERT_TRUE(Load(Create("C:\\Blocker\\Links", "POS", kTarget)));
        EXPECT_EQ(Run(), c.succeeds);
        const auto asked = Questions();
        ASSERT_GE(asked.size(), c.questions);
        EXPECT_EQ(asked[0].rfind("warning:An error occurred while trying to create the folder "
                                 "\"C:\\Blocker\\Links\" for the shortcut \"POS\".\n\nReason: ",
                                 0),
                  0u)
            << asked[0];
        EXPECT_NE(asked[0].find("\n\nWould you like continue without creating the shortcut?"),
                  std::string::npos);
        if (c.questions == 2) {
            EXPECT_EQ(asked[1].rfind("warning:An error occurred while trying to create the "
                                     "shortcut \"POS\".\n\nReason: ",
                                     0),
                      0u)
                << asked[1];
            EXPECT_TRUE(Logged("Failed to save shortcut."));
            EXPECT_EQ(engine->Completion().FailureCode(), 9);
        } else {
            EXPECT_EQ(engine->Completion().FailureCode(), 0);
        }
        Commit();
        // In both cases the commit leaves the system root as it was.
        EXPECT_TRUE(before == Shot()) << Changes(before, Shot());
    }
}

TEST_F(ShortcutActionTest, LinkThatCannotBeWrittenIsPutToTheUser) {
    // A 300-character target that the link refuses. The failure comes while setting the target
    // path, not while saving.
    const std::string longTarget = "C:\\" + std::string(300, 'x') + ".exe";
    const auto before = Shot();
    ASSERT_TRUE(Load(Create(std::string(kPrograms) + "\\Brenmoor", "POS", longTarget)));
    ui.answer = true;
    // Answering Yes lets the run succeed without the link.
    ASSERT_TRUE(Run());
    EXPECT_TRUE(Logged("Failed to set shortcut target path."));
    const auto asked = Questions();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0],
              "warning:An error occurred while trying to create the shortcut \"POS\".\n\n"
              "Reason: A parameter is not valid.\n\n"
              "Would you like to continue without creating the shortcut?");
    EXPECT_FALSE(Exists(std::string(kPrograms) + "\\Brenmoor\\POS.lnk"));
    // The rollback removes whatever the run created, such as the Brenmoor folder, back to the
    // before snapshot.
    RollbackAll();
    EXPECT_TRUE(before == Shot()) << Changes(before, Shot());
}

// A pipe where the link goes: reading it for its properties or its backup would wait for a
// writer for ever. The action is refused at once, says why, and leaves the pipe where it was.
TEST_F(ShortcutActionTest, PipeInTheLinksPlaceIsRefusedAtOnce) {
    const std::string pipe = std::string(kPrograms) + "\\POS.lnk";
    // A FIFO made on the host at the link's path, readable and writable by its owner.
    ASSERT_EQ(mkfifo(Host(pipe).c_str(), 0644), 0);
    const auto before = Shot();
    ASSERT_TRUE(Load(Create(kPrograms, "POS", kTarget)));
    // Answering No makes the refusal fail the run with failure code 9.
    ui.answer = false;
    EXPECT_FALSE(Run());
    EXPECT_TRUE(Logged("Failed to save shortcut."));
    const auto asked = Questions();
    ASSERT_GE(asked.size(), 1u);
    EXPECT_EQ(asked[0],
              "warning:An error occurred while trying to create the shortcut \"POS\".\n\n"
              "Reason: The path names a pipe, device or socket, not a file.\n\n"
              "Would you like to continue without creating the shortcut?");
    EXPECT_EQ(engine->Completion().FailureCode(), 9);
    struct stat st {};
    // lstat checks the path itself and shows that the pipe is still there and still a FIFO.
    EXPECT_TRUE(lstat(Host(pipe).c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    Commit();
    EXPECT_TRUE(before == Shot()) << Changes(before, Shot());
}

TEST_F(ShortcutActionTest, UsersOwnFileOfTheBackupNameIsNeverLost) {
    const std::string folder = kPrograms;
    // Snapshot key of the link, used as the expected start of the committed difference.
    const std::string link = "file ProgramData/Microsoft/Windows/Start Menu/Programs/POS.lnk";
    const struct {
        std::string action;
        std::string committed;  // what the commit leaves changed
    } cases[] = {
        {Create(folder, "POS", kTarget), "changed: " + link},
        {Delete(folder, "POS"), "only before: " + link},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        MakeUserLink(folder + "\\POS.lnk");
        // The user's file has the name the action's backup would use, so the backup must go
        // somewhere else.
        Write(folder + "\\POS.backup.lnk", "the user's own file");
        const auto before = Shot();
        ASSERT_TRUE(Load(c.action));
        ASSERT_TRUE(Run());
        RollbackAll();
        // Rollback and the commit after it both leave the user's link and the user's file exactly
        // as before.
        EXPECT_TRUE(before == Shot()) << Changes(before, Shot());
        Commit();
        EXPECT_TRUE(before == Shot()) << Changes(before, Shot());

        ASSERT_TRUE(Load(c.action));
        ASSERT_TRUE(Run());
        Commit();
        // After a committed run the user's file still holds its own text.
        EXPECT_EQ(Read(folder + "\\POS.backup.lnk"), "the user's own file");
        const std::string changes = Changes(before, Shot());
        EXPECT_EQ(changes.rfind(c.committed, 0), 0u) << changes;
        // One newline means exactly one changed item: the link, changed by the create or gone
        // after the delete.
        EXPECT_EQ(std::count(changes.begin(), changes.end(), '\n'), 1) << changes;
    }
}

TEST_F(ShortcutActionTest, DeleteSetsTheLinkAsideAndCommitRemovesTheFolderItEmptied) {
    std::filesystem::create_directories(root.DriveC() + "/Links/Brenmoor");
    // An empty folder with no POS link, used to show that a delete finding nothing removes no
    // folder.
    std::filesystem::create_directories(root.DriveC() + "/Links/Empty");
    MakeUserLink("C:\\Links\\Brenmoor\\POS.lnk");
    MakeUserLink("C:\\Links\\Brenmoor\\Help.lnk");
    const std::string original = Read("C:\\Links\\Brenmoor\\POS.lnk");
    const auto before = Shot();

    ASSERT_TRUE(Load(Delete("C:\\Links\\Brenmoor", "POS") + Delete("C:\\Links\\Empty", "POS")));
    ASSERT_TRUE(Run());
    EXPECT_FALSE(Exists("C:\\Links\\Brenmoor\\POS.lnk"));
    // The delete renames the link to POS.backup.lnk rather than removing it, so the rollback can
    // move it back.
    EXPECT_EQ(Read("C:\\Links\\Brenmoor\\POS.backup.lnk"), original);
    RollbackAll();
    EXPECT_TRUE(before == Shot()) << Changes(before, Shot());
    Commit();
    EXPECT_TRUE(before == Shot()) << Changes(before, Shot());

    // With another link beside it the folder stays; a missing link removes no folder, not even
    // an empty one.
    ASSERT_TRUE(Load(Delete("C:\\Links\\Brenmoor", "POS") + Delete("C:\\Links\\Empty", "POS")));
    ASSERT_TRUE(Run());
    Commit();
    const std::string prefix = "only before: file Links/Brenmoor/POS.lnk = ";
    // Only POS.lnk is gone. Brenmoor keeps Help.lnk and so stays, and Empty stays because nothing
    // was deleted from it.
    EXPECT_EQ(Changes(before, Shot()),
              prefix + before.items.at("file Links/Brenmoor/POS.lnk") + "\n");

    // The last link of a folder: its commit removes the folder.
    ASSERT_TRUE(Load(Delete("C:\\Links\\Brenmoor", "Help")));
    ASSERT_TRUE(Run());
    // The folder is emptied during the run but only removed at commit.
    EXPECT_TRUE(Exists("C:\\Links\\Brenmoor"));
    Commit();
    EXPECT_FALSE(Exists("C:\\Links\\Brenmoor"));
    EXPECT_TRUE(Exists("C:\\Links\\Empty"));
}

TEST_F(ShortcutActionTest, LinkThatCannotBeMovedFailsTheRunWithoutAMessage) {
    MakeUserLink("C:\\ProgramData\\POS.lnk");
    const auto before = Shot();
    platform::File holder;
    // The link is held open with read and write sharing only, and while it is held the delete's
    // rename fails.
    ASSERT_TRUE(holder.Open("C:\\ProgramData\\POS.lnk", platform::kAccessRead,
                            platform::Creation::kOpenExisting,
                            platform::kShareRead | platform::kShareWrite));
    ASSERT_TRUE(Load(Delete("C:\\ProgramData", "POS")));
    EXPECT_FALSE(Run());
    EXPECT_TRUE(Logged("Could not rename \"C:\\ProgramData\\POS.lnk\" for deletion. "));
    EXPECT_EQ(engine->Completion().FailureCode(), 1);
    // This failure sets code 1 and is only logged, with no message box.
    EXPECT_TRUE(ui.boxes.empty());
    // The handle is closed before Commit so the commit finds the link as it was, and the snapshot
    // is unchanged.
    holder.Close();
    Commit();
    EXPECT_TRUE(before == Shot()) << Changes(before, Shot());
}

TEST_F(ShortcutActionTest, LoadValidationAndReinstall) {
    const struct {
        const char* element;
        const char* line;
    } cases[] = {
        {"<Action type=\"createshortcut\"><Name>a</Name><Target>b</Target></Action>",
         "CreateShortcut: Folder missing/empty."},
        {"<Action type=\"createshortcut\"><Folder>C:\\x</Folder><Name> \n</Name>"
         "<Target>b</Target></Action>",
         "CreateShortcut: Name missing/empty."},
        {"<Action type=\"createshortcut\"><Folder>C:\\x</Folder><Name>a</Name></Action>",
         "CreateShortcut: Target missing/empty."},
        {"<Action type=\"deleteshortcut\"><Name>a</Name></Action>",
         "DeleteShortcut: Folder missing/empty."},
        {"<Action type=\"DELETESHORTCUT\"><Folder>C:\\x</Folder></Action>",
         "DeleteShortcut: Name missing/empty."},
    };
    for (const auto& c : cases) {
        engine->ReportFailure(0);
        EXPECT_FALSE(Load(c.element));
        EXPECT_TRUE(Logged(c.line)) << c.line;
        EXPECT_EQ(engine->Completion().FailureCode(), 1);
        EXPECT_TRUE(set.Empty());
    }
    // Force decides reinstall inclusion: only a Force of 1 includes the delete, while no Force or
    // a Force of 2 leaves it out.
    ASSERT_TRUE(Load(Delete("C:\\x", "a") + Delete("C:\\x", "a", "<Force>1</Force>") +
                     Delete("C:\\x", "a", "<Force>2</Force>")));
    EXPECT_FALSE(set.actions[0]->IncludeInReinstall());
    EXPECT_TRUE(set.actions[1]->IncludeInReinstall());
    EXPECT_FALSE(set.actions[2]->IncludeInReinstall());
}

}  // namespace
