// Copying and deleting files: execute, roll back to exactly what was there, commit.
#include <gtest/gtest.h>
#include <filesystem>

#include "actions/csd_copy_file.h"
#include "actions/csd_delete_file.h"
#include "actions/csd_delete_folder.h"
#include "platform/files/file.h"
#include "platform/registry/registry.h"
#include "tests/actions/action_fixture.h"
#include "tests/support/pe_builder.h"
#include "tests/support/szdd_builder.h"

namespace {

using testing_support::ActionTest;
using testing_support::BuildPeWithVersion;

std::string Copy(const std::string& source, const std::string& dest,
                 const std::string& extra = "") {
    return "<Action type=\"copyfile\"><SourcePath>" + source + "</SourcePath><DestPath>" + dest +
           "</DestPath>" + extra + "</Action>";
}

class FileActionTest : public ActionTest {
protected:
    FileActionTest() {
        std::filesystem::create_directories(root.DriveC() + "/Source");
        std::filesystem::create_directories(root.DriveC() + "/Program Files/Brenmoor");
        Write("C:\\Source\\app.exe", "new program");
        Write("C:\\Program Files\\Brenmoor\\neighbour.txt", "leave me alone");
    }
};

TEST_F(FileActionTest, CopyToANewDestinationIsDeletedOnRollback) {
    const auto before = Shot();
    ASSERT_TRUE(Load(Copy("C:\\Source\\app.exe", "%ProgramFiles%\\Brenmoor\\app.exe")));
    EXPECT_EQ(set.actions[0]->ProgressText(),
              "Copying \"app.exe\" to \"C:\\Program Files\\Brenmoor\"...");
    ASSERT_TRUE(Run());
    EXPECT_EQ(Read("C:\\Program Files\\Brenmoor\\app.exe"), "new program");
    EXPECT_FALSE(Exists("C:\\Program Files\\Brenmoor\\app.exe.backup"));
    RollbackAll();
    const auto after = Shot();
    EXPECT_TRUE(before == after) << before.Difference(after);
}

TEST_F(FileActionTest, ReplacedFileIsBackedUpRestoredOnRollbackAndDroppedOnCommit) {
    Write("C:\\Program Files\\Brenmoor\\app.exe", "old program");
    const auto before = Shot();
    ASSERT_TRUE(Load(Copy("C:\\Source\\app.exe", "C:\\Program Files\\Brenmoor\\app.exe")));
    ASSERT_TRUE(Run());
    EXPECT_EQ(Read("C:\\Program Files\\Brenmoor\\app.exe"), "new program");
    EXPECT_EQ(Read("C:\\Program Files\\Brenmoor\\app.exe.backup"), "old program");
    RollbackAll();
    Commit();
    auto after = Shot();
    EXPECT_TRUE(before == after) << before.Difference(after);

    // Run again and commit: only the new file remains.
    ASSERT_TRUE(Load(Copy("C:\\Source\\app.exe", "C:\\Program Files\\Brenmoor\\app.exe")));
    ASSERT_TRUE(Run());
    Commit();
    EXPECT_EQ(Read("C:\\Program Files\\Brenmoor\\app.exe"), "new program");
    EXPECT_FALSE(Exists("C:\\Program Files\\Brenmoor\\app.exe.backup"));
    EXPECT_EQ(Read("C:\\Program Files\\Brenmoor\\neighbour.txt"), "leave me alone");
}

TEST_F(FileActionTest, FailedCopyOverWhatItCouldNotSetAsideDeletesNothingThenOrAtTheNextStart) {
    // A destination held open without sharing by another program, or a folder of that name:
    // the copy fails, and neither its rollback nor the next start may delete what stood there.
    const struct {
        const char* name;
        bool folder;
    } cases[] = {{"held open without sharing", false}, {"a folder of that name", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dest = "C:\\Program Files\\Brenmoor\\held.dat";
        platform::File holder;
        if (c.folder) {
            std::filesystem::create_directories(Host(dest));
            Write(dest + "\\inside.txt", "kept");
        } else {
            Write(dest, "the user's data");
            ASSERT_TRUE(holder.Open(dest, platform::kAccessRead | platform::kAccessWrite,
                                    platform::Creation::kOpenExisting, platform::kShareNone));
        }
        const auto before = Shot();
        ASSERT_TRUE(Load(Copy("C:\\Source\\app.exe", dest)));
        EXPECT_FALSE(Run());
        holder.Close();
        Commit();
        platform::RegKey session;
        std::vector<std::uint8_t> pending;
        platform::RegKey::Open(platform::RootKey::kLocalMachine,
                               "SYSTEM\\CurrentControlSet\\Control\\Session Manager", session);
        session.QueryValue("PendingFileRenameOperations", nullptr, &pending);
        EXPECT_TRUE(pending.empty()) << std::string(pending.begin(), pending.end());
        const auto after = Shot();
        EXPECT_TRUE(before == after) << before.Difference(after);
        std::filesystem::remove_all(Host(dest));
    }
}

TEST_F(FileActionTest, KeepBackupLeavesTheBackupAfterCommit) {
    Write("C:\\Program Files\\Brenmoor\\app.exe", "old program");
    ASSERT_TRUE(Load(Copy("C:\\Source\\app.exe", "C:\\Program Files\\Brenmoor\\app.exe",
                          "<KeepBackup>1</KeepBackup>")));
    ASSERT_TRUE(Run());
    Commit();
    EXPECT_EQ(Read("C:\\Program Files\\Brenmoor\\app.exe.backup"), "old program");
}

TEST_F(FileActionTest, VersionTestDecidesWhetherTheDestinationIsReplaced) {
    const std::string installed = BuildPeWithVersion(2, 0, 0, 0);
    const struct {
        const char* extra;
        bool replaced;
    } cases[] = {
        {"<Version>1.5</Version>", false},
        {"<Version>2.0.0.0</Version>", false},
        {"<Version>2.0.0.1</Version>", true},
        {"<Version>1.5</Version><Force>1</Force>", true},
        {"<Version>1.5</Version><Force>2</Force>", false},
        {"", true},
    };
    for (const auto& c : cases) {
        Write("C:\\Program Files\\Brenmoor\\app.exe", installed);
        ASSERT_TRUE(
            Load(Copy("C:\\Source\\app.exe", "C:\\Program Files\\Brenmoor\\app.exe", c.extra)));
        ASSERT_TRUE(Run()) << c.extra;
        EXPECT_EQ(Read("C:\\Program Files\\Brenmoor\\app.exe") == "new program", c.replaced)
            << c.extra;
        EXPECT_EQ(set.actions[0]->IsSkipped(), !c.replaced) << c.extra;
        // A skipped copy leaves the file alone on rollback as well.
        RollbackAll();
        EXPECT_EQ(Read("C:\\Program Files\\Brenmoor\\app.exe"), installed) << c.extra;
        Commit();
    }
}

TEST_F(FileActionTest, MissingSourceFailsWithTheReasonAndTheRollbackRestores) {
    Write("C:\\Program Files\\Brenmoor\\app.exe", "old program");
    const auto before = Shot();
    ASSERT_TRUE(Load(Copy("C:\\Source\\missing.exe", "C:\\Program Files\\Brenmoor\\app.exe")));
    EXPECT_FALSE(Run());
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text,
              "Setup was unable to copy \"app.exe\" to \"C:\\Program Files\\Brenmoor\".\n\n"
              "Reason: The file was not found.\n\nPlease check this error, and re-run setup.");
    EXPECT_EQ(ui.boxes[0].style, static_cast<unsigned>(kMbIconError));
    EXPECT_EQ(engine->Completion().FailureCode(), 9);
    Commit();
    const auto after = Shot();
    EXPECT_TRUE(before == after) << before.Difference(after);
}

TEST_F(FileActionTest, CopyIntoAMissingFolderFailsAndCreatesNothing) {
    const auto before = Shot();
    ASSERT_TRUE(Load(Copy("C:\\Source\\app.exe", "C:\\Program Files\\Nowhere\\app.exe")));
    EXPECT_FALSE(Run());
    EXPECT_EQ(engine->Completion().FailureCode(), 9);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_NE(ui.boxes[0].text.find("Reason: The path was not found."), std::string::npos)
        << ui.boxes[0].text;
    Commit();
    EXPECT_TRUE(before == Shot());
}

TEST_F(FileActionTest, CompressedSourceIsExpanded) {
    const std::string original(5000, 'z');
    Write("C:\\Source\\app.ex_", testing_support::BuildSzdd(original + "tail"));
    ASSERT_TRUE(Load(Copy("C:\\Source\\app.ex_", "C:\\Program Files\\Brenmoor\\app.exe",
                          "<Compressed>1</Compressed>")));
    ASSERT_TRUE(Run());
    EXPECT_EQ(Read("C:\\Program Files\\Brenmoor\\app.exe"), original + "tail");
}

TEST_F(FileActionTest, CorruptCompressedSourceFailsAndRestores) {
    Write("C:\\Program Files\\Brenmoor\\app.exe", "old program");
    std::string broken = testing_support::BuildSzdd(std::string(3000, 'q'));
    broken.resize(broken.size() / 2);
    Write("C:\\Source\\app.ex_", broken);
    const auto before = Shot();
    ASSERT_TRUE(Load(Copy("C:\\Source\\app.ex_", "C:\\Program Files\\Brenmoor\\app.exe",
                          "<Compressed>1</Compressed>")));
    EXPECT_FALSE(Run());
    EXPECT_EQ(engine->Completion().FailureCode(), 9);
    Commit();
    EXPECT_TRUE(before == Shot()) << before.Difference(Shot());
}

TEST_F(FileActionTest, PathThatExpandsPastTheBoundWhileLoadingRefusesTheList) {
    engine->SetVariable("big", std::string(40000, 'x'));
    std::string references;
    for (int i = 0; i < 26; ++i) {
        references += "%big%";
    }
    EXPECT_FALSE(Load(Copy("C:\\Source\\app.exe", references)));
    EXPECT_TRUE(Logged("Variables cannot be expanded: the text starting \"%big%%big%"));
    EXPECT_EQ(engine->Completion().FailureCode(), 1);
}

TEST_F(FileActionTest, CopyLoadValidation) {
    const struct {
        const char* element;
        const char* line;
    } cases[] = {
        {"<Action type=\"copyfile\"><DestPath>C:\\x</DestPath></Action>",
         "CopyFile: SourcePath empty/missing."},
        {"<Action type=\"copyfile\"><SourcePath>C:\\x</SourcePath></Action>",
         "CopyFile: DestPath empty/missing."},
        {"<Action type=\"deletefile\"></Action>", "DeleteFile: LocalPath empty/missing."},
        {"<Action type=\"deletefolder\"><LocalPath></LocalPath></Action>",
         "DeleteFolder: LocalPath missing/empty."},
    };
    for (const auto& c : cases) {
        engine->ReportFailure(0);
        EXPECT_FALSE(Load(c.element));
        EXPECT_TRUE(Logged(c.line)) << c.line;
        EXPECT_EQ(engine->Completion().FailureCode(), 1);
        EXPECT_TRUE(set.Empty());
    }
    // Without a backslash the whole destination is the file name.
    ASSERT_TRUE(Load(Copy("C:\\Source\\app.exe", "app.exe")));
    EXPECT_EQ(set.actions[0]->ProgressText(), "Copying \"app.exe\" to \"\"...");
}

TEST_F(FileActionTest, DeleteSetsMatchingFilesAsideSkipsFoldersAndRestoresThem) {
    std::filesystem::create_directories(root.DriveC() + "/Data/sub.log");
    Write("C:\\Data\\a.log", "a");
    Write("C:\\Data\\B.LOG", "b");
    Write("C:\\Data\\keep.txt", "k");
    const auto before = Shot();
    ASSERT_TRUE(
        Load("<Action type=\"deletefile\"><LocalPath>C:\\Data\\*.log</LocalPath></Action>"));
    ASSERT_TRUE(Run());
    EXPECT_FALSE(Exists("C:\\Data\\a.log"));
    EXPECT_EQ(Read("C:\\Data\\a.log.deleted"), "a");
    EXPECT_EQ(Read("C:\\Data\\B.LOG.deleted"), "b");
    EXPECT_TRUE(std::filesystem::is_directory(root.DriveC() + "/Data/sub.log"));
    EXPECT_EQ(Read("C:\\Data\\keep.txt"), "k");
    RollbackAll();
    EXPECT_TRUE(before == Shot()) << before.Difference(Shot());

    ASSERT_TRUE(
        Load("<Action type=\"deletefile\"><LocalPath>C:\\Data\\?.log</LocalPath></Action>"));
    ASSERT_TRUE(Run());
    Commit();
    EXPECT_FALSE(Exists("C:\\Data\\a.log"));
    EXPECT_FALSE(Exists("C:\\Data\\a.log.deleted"));
    EXPECT_FALSE(Exists("C:\\Data\\B.LOG.deleted"));
    EXPECT_EQ(Read("C:\\Data\\keep.txt"), "k");
}

TEST_F(FileActionTest, DeleteOfNothingSucceeds) {
    const auto before = Shot();
    ASSERT_TRUE(
        Load("<Action type=\"deletefile\"><LocalPath>C:\\Nowhere\\*.*</LocalPath></Action>"
             "<Action type=\"deletefile\"><LocalPath>C:\\Source\\*.none</LocalPath></Action>"));
    ASSERT_TRUE(Run());
    Commit();
    EXPECT_TRUE(before == Shot());
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(FileActionTest, FolderIsRemovedOnlyWhenEmptyAndComesBackOnRollback) {
    std::filesystem::create_directories(root.DriveC() + "/Empty");
    ASSERT_TRUE(
        Load("<Action type=\"deletefolder\"><LocalPath>C:\\Empty</LocalPath></Action>"
             "<Action type=\"deletefolder\"><LocalPath>C:\\Source</LocalPath></Action>"));
    ASSERT_TRUE(Run());
    EXPECT_FALSE(Exists("C:\\Empty"));
    EXPECT_TRUE(Exists("C:\\Source\\app.exe"));
    EXPECT_TRUE(Logged("Directory was not removed. Reason: The folder is not empty."));
    RollbackAll();
    EXPECT_TRUE(std::filesystem::is_directory(root.DriveC() + "/Empty"));
    EXPECT_TRUE(Exists("C:\\Source\\app.exe"));
}

TEST_F(FileActionTest, ForceDecidesWhetherDeletesTakePartInAReinstallation) {
    ASSERT_TRUE(
        Load("<Action type=\"deletefile\"><LocalPath>C:\\a</LocalPath><Force>1</Force></Action>"
             "<Action type=\"deletefile\"><LocalPath>C:\\a</LocalPath></Action>"
             "<Action type=\"deletefolder\"><LocalPath>C:\\a</LocalPath><Force>1</Force></Action>" +
             Copy("C:\\a", "C:\\b")));
    EXPECT_TRUE(set.actions[0]->IncludeInReinstall());
    EXPECT_FALSE(set.actions[1]->IncludeInReinstall());
    EXPECT_TRUE(set.actions[2]->IncludeInReinstall());
    EXPECT_TRUE(set.actions[3]->IncludeInReinstall());
}

}  // namespace
