// The run's journal: every record read back as written, a journal cut short or torn in its last
// frame read up to it, damage anywhere else refused; and the recovery's handling of journals it
// cannot read, of live runs, and of runs that ended before their header reached the disk.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "actions/action_factory.h"
#include "engine/installer.h"
#include "engine/journal.h"
#include "engine/recovery.h"
#include "platform/files/file_helpers.h"
#include "tests/actions/action_fixture.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempSysroot;

// One record of each undo kind, in a fixed order that the read-back test relies on: index 4 is the
// registry value with data, 7 is the service and 8 is the started process.
std::vector<UndoRecord> EveryFact() {
    UndoService service;
    service.name = "MarnockDemo";
    service.registered = true;
    service.imagePath = "C:\\Eftpos\\demo-service";
    service.displayName = "Demo";
    service.account = ".\\clerk";
    service.startType = 2;
    service.serviceType = 16;
    service.running = true;
    // The two registry values cover both forms: one present with four data bytes and one absent
    // with no data.
    return {UndoFileSetAside{"C:\\a.exe", "C:\\a.exe.backup", true},
            UndoFileCreated{"C:\\b.exe"},
            UndoFolderCreated{"C:\\New"},
            UndoFolderRemoved{"C:\\Old"},
            UndoRegistryValue{"HKLM\\SOFTWARE\\X", "Port", true, 4, {1, 0, 0, 0}},
            UndoRegistryValue{"HKLM\\SOFTWARE\\X", "None", false, 0, {}},
            UndoRegistryKeyCreated{"HKLM\\SOFTWARE\\Y"},
            service,
            UndoProcessStarted{4242, "\"C:\\x.exe\" /y"},
            UndoComRegistration{"C:\\c.dll", true}};
}

// Writes a journal with one action of every fact, begun and rolled back, and a commit.
std::string WriteSample() {
    // The action is declared with number 1; Begin, Undo and RolledBack then refer to it only by
    // that number.
    RunJournal journal;
    journal.SetProgram("C:\\Setup\\marnock-setup");
    // The empty value checks that a variable with no value comes back as an empty string and is
    // not dropped.
    journal.Variables({{"InstallDir", "C:\\Eftpos"}, {"Empty", ""}});
    journal.TemporaryFile("C:\\Windows\\Temp\\MK_1.tmp");
    journal.FolderToTidy("C:\\Eftpos");
    journal.Declare(1, "install", {"copyfile", "<SourcePath>x</SourcePath>", 1}, "Copying x");
    journal.Begin(1);
    for (const auto& record : EveryFact()) {
        journal.Undo(1, record);
    }
    journal.RolledBack(1);
    journal.Commit();
    // The path is returned after Commit and the file is read from it later, so this Commit is
    // expected to leave the file in place.
    return journal.Path();
}

// Each test gets its own system root, so journals from one test do not reach the next.
class Journal : public ::testing::Test {
protected:
    TempSysroot root;
};

TEST_F(Journal, ReadsBackEveryRecordAsWritten) {
    const std::string path = WriteSample();
    JournalContents read;
    std::string why;
    ASSERT_TRUE(ReadJournal(path, read, why)) << why;
    // The header is expected to carry this process's run identity, so a journal can be matched to
    // the run that wrote it.
    const platform::RunIdentity self = platform::CurrentRun();
    EXPECT_EQ(read.run.processId, self.processId);
    EXPECT_EQ(read.run.startTicks, self.startTicks);
    EXPECT_EQ(read.run.bootId, self.bootId);
    EXPECT_EQ(read.program, "C:\\Setup\\marnock-setup");
    EXPECT_EQ(read.variables, (JournalVariables{{"InstallDir", "C:\\Eftpos"}, {"Empty", ""}}));
    EXPECT_EQ(read.temporaryFiles, std::vector<std::string>{"C:\\Windows\\Temp\\MK_1.tmp"});
    EXPECT_EQ(read.foldersToTidy, std::vector<std::string>{"C:\\Eftpos"});
    ASSERT_EQ(read.actions.size(), 1u);
    const JournalAction& action = read.actions[0];
    EXPECT_EQ(action.setName, "install");
    EXPECT_EQ(action.origin.typeName, "copyfile");
    EXPECT_EQ(action.origin.element, "<SourcePath>x</SourcePath>");
    EXPECT_EQ(action.origin.member, 1);
    EXPECT_EQ(action.progressText, "Copying x");
    EXPECT_TRUE(action.begun);
    EXPECT_TRUE(action.rolledBack);
    EXPECT_EQ(read.beginOrder, std::vector<int>{1});
    EXPECT_TRUE(read.committed);
    EXPECT_FALSE(read.cutShort);
    const auto facts = EveryFact();
    ASSERT_EQ(action.records.size(), facts.size());
    // Only each record's variant alternative is compared here; the checks below look into three of
    // the records.
    for (std::size_t i = 0; i < facts.size(); ++i) {
        EXPECT_EQ(action.records[i].index(), facts[i].index()) << i;
    }
    const auto& service = std::get<UndoService>(action.records[7]);
    EXPECT_EQ(service.account, ".\\clerk");
    EXPECT_EQ(service.startType, 2u);
    EXPECT_TRUE(service.running);
    const auto& value = std::get<UndoRegistryValue>(action.records[4]);
    EXPECT_EQ(value.data, (std::vector<std::uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(std::get<UndoProcessStarted>(action.records[8]).processId, 4242u);
}

TEST_F(Journal, FileCutAnywhereReadsUpToItsLastWholeFrame) {
    const std::string path = WriteSample();
    const std::string whole = ReadFile(path);
    JournalContents full;
    std::string why;
    ASSERT_TRUE(ReadJournal(path, full, why));
    // The file is allocated ahead in zeros: the frames end at its last byte that is not zero.
    const std::size_t frames = whole.find_last_not_of('\0') + 1;
    std::size_t lastRecords = 0;
    // Every cut, from zero bytes up to one byte short of the last frame, must still read. None
    // holds the commit frame, so none may report committed, and a later cut never yields fewer
    // records.
    for (std::size_t size = 0; size < frames; ++size) {
        // The rewrite drops the zero padding too, so the cut file ends exactly at size.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, size);
        JournalContents cut;
        ASSERT_TRUE(ReadJournal(path, cut, why)) << size << ": " << why;
        EXPECT_FALSE(cut.committed) << size;
        const std::size_t records = cut.actions.empty() ? 0 : cut.actions[0].records.size();
        // Frames only ever come whole: never more than before a longer cut.
        EXPECT_GE(records, lastRecords) << size;
        lastRecords = records;
    }
}

TEST_F(Journal, TornLastFrameIsCutShortButDamageBeforeItIsRefused) {
    const std::string path = WriteSample();
    const std::string whole = ReadFile(path);
    JournalContents read;
    std::string why;

    // The commit frame (the last, 13 bytes) torn by a power loss.
    const std::size_t frames = whole.find_last_not_of('\0') + 1;
    std::string torn = whole;
    // Flipping bits in the last non-zero byte damages only the final frame, the commit. The reader
    // is expected to call the file cut short and keep everything before it, including the
    // rollback.
    torn[frames - 1] ^= 0x5A;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << torn;
    ASSERT_TRUE(ReadJournal(path, read, why)) << why;
    EXPECT_TRUE(read.cutShort);
    EXPECT_FALSE(read.committed);
    EXPECT_TRUE(read.actions.at(0).rolledBack);

    // The same damage in a frame that others follow: nothing of the file may be used.
    for (const std::size_t at : {std::size_t{20}, frames / 2, std::size_t{4}, frames + 100}) {
        std::string garbled = whole;
        garbled[at] ^= 0x5A;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << garbled;
        EXPECT_FALSE(ReadJournal(path, read, why)) << at;
        // Every refusal is expected to give its reason in why.
        EXPECT_FALSE(why.empty());
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "not a journal at all, just text";
    EXPECT_FALSE(ReadJournal(path, read, why));
}

// Leaves a journal made by a process that has ended: its identity names a dead run.
std::string JournalOfADeadRun(const std::string& content) {
    // The child writes its journal and leaves through _exit, which does not unwind, so the
    // journal's destructor never runs. The file stays as an ended run would leave it, under the
    // child's identity.
    const pid_t child = fork();
    if (child == 0) {
        RunJournal journal;
        journal.TemporaryFile("C:\\Windows\\Temp\\MK_DEAD.tmp");
        // Non-empty content overwrites what RunJournal wrote, so the file keeps the dead child's
        // name but holds the given bytes.
        if (!content.empty()) {
            std::ofstream(journal.Path(), std::ios::binary | std::ios::trunc) << content;
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The first ".journal" file found is returned, so each caller leaves at most one journal in
    // the folder. An empty result means the child made none.
    for (const auto& entry : std::filesystem::directory_iterator(JournalFolder())) {
        if (entry.path().extension() == ".journal") {
            return entry.path().string();
        }
    }
    return {};
}

TEST_F(Journal, RecoveryKeepsAnUnreadableJournalAsideAndLeavesALiveRunAlone) {
    // The temporary file that the dead run's journal names exists beforehand, so whether it
    // survives shows whether any of the journal was applied.
    std::ofstream(root.DriveC() + "/Windows/Temp/MK_DEAD.tmp") << "";
    const std::string garbled = JournalOfADeadRun(std::string(64, '\x7F'));
    ASSERT_FALSE(garbled.empty());
    std::string said;
    const auto log = [&said](const std::string& line) { said += line + "\n"; };
    RecoveryResult result = RecoverInterruptedRuns(log);
    // The journal that cannot be read is counted as kept aside, not recovered. It is renamed with
    // ".unreadable", and the log names the new path.
    EXPECT_EQ(result.keptAside, 1);
    EXPECT_EQ(result.recovered, 0);
    EXPECT_FALSE(std::filesystem::exists(garbled));
    EXPECT_TRUE(std::filesystem::exists(garbled + ".unreadable"));
    EXPECT_NE(said.find("cannot be read"), std::string::npos) << said;
    EXPECT_NE(said.find(garbled + ".unreadable"), std::string::npos) << said;
    // Never half-applied: the temporary file it names is still there.
    EXPECT_TRUE(std::filesystem::exists(root.DriveC() + "/Windows/Temp/MK_DEAD.tmp"));
    // The next recovery does not read the kept file again.
    EXPECT_EQ(RecoverInterruptedRuns(log).keptAside, 0);

    // This process's own journal is a live run's.
    RunJournal live;
    live.TemporaryFile("C:\\Windows\\Temp\\MK_LIVE.tmp");
    // This process is still running, so its journal is expected to be counted as left alone and
    // stay in place.
    result = RecoverInterruptedRuns(log);
    EXPECT_EQ(result.leftAlone, 1);
    EXPECT_TRUE(std::filesystem::exists(live.Path()));
    // Delete removes the live journal so it does not remain in the folder.
    live.Delete();
}

TEST_F(Journal, DeadRunsJournalIsRecoveredAndDeleted) {
    std::ofstream(root.DriveC() + "/Windows/Temp/MK_DEAD.tmp") << "";
    // Recovery is expected to undo this journal, which deletes the temporary file it names, and
    // then delete the journal itself.
    const std::string path = JournalOfADeadRun("");
    ASSERT_FALSE(path.empty());
    std::string said;
    const RecoveryResult result =
        RecoverInterruptedRuns([&said](const std::string& line) { said += line + "\n"; });
    EXPECT_EQ(result.recovered, 1);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(root.DriveC() + "/Windows/Temp/MK_DEAD.tmp"));
    EXPECT_NE(said.find("ended without finishing"), std::string::npos) << said;

    // A run that ended before its header was whole left an empty file: nothing to undo.
    const std::string empty = JournalOfADeadRun(std::string());
    // Cutting the file to zero bytes models a run that ended before its header was written. It is
    // expected to count as recovered, and the file is deleted.
    std::ofstream(empty, std::ios::trunc).close();
    EXPECT_EQ(RecoverInterruptedRuns([](const std::string&) {}).recovered, 1);
    EXPECT_FALSE(std::filesystem::exists(empty));
}

// A journal tells the recovery what to delete, what to write and which library to call: one that
// another account wrote, or could have written, is never applied, only kept aside and named.
TEST_F(Journal, RecoveryAppliesOnlyJournalsThisAccountAloneWrote) {
    // Any uid other than this process's own will do; the chown calls below need root.
    const uid_t stranger = geteuid() + 1;
    const std::string folder = JournalFolder();
    const std::string temporary = root.DriveC() + "/Windows/Temp/MK_DEAD.tmp";
    // Each change makes the journal one that another account wrote or could have written: the file
    // is owned by another uid, the file has mode 0622, the folder is owned by another uid, the
    // folder has mode 0777, or the journal is replaced by a link.
    enum class Change { kFileOwner, kFileMode, kFolderOwner, kFolderMode, kLink };
    for (const Change change : {Change::kFileOwner, Change::kFileMode, Change::kFolderOwner,
                                Change::kFolderMode, Change::kLink}) {
        const int kind = static_cast<int>(change);
        std::ofstream(temporary) << "";
        std::string path = JournalOfADeadRun("");
        ASSERT_FALSE(path.empty());
        switch (change) {
            case Change::kFileOwner:
                ASSERT_EQ(chown(path.c_str(), stranger, getegid()), 0) << "needs root";
                break;
            case Change::kFileMode:
                chmod(path.c_str(), 0622);
                break;
            case Change::kFolderOwner:
                ASSERT_EQ(chown(folder.c_str(), stranger, getegid()), 0);
                break;
            case Change::kFolderMode:
                chmod(folder.c_str(), 0777);
                break;
            case Change::kLink: {
                const std::string elsewhere = root.Dir() + "/elsewhere.journal";
                std::filesystem::rename(path, elsewhere);
                std::filesystem::create_symlink(elsewhere, path);
                break;
            }
        }
        std::string said;
        const RecoveryResult result =
            RecoverInterruptedRuns([&said](const std::string& line) { said += line + "\n"; });
        // Each case is expected to be counted as untrusted, renamed with ".untrusted" and named in
        // the log. Nothing of it is applied, which the surviving temporary file shows.
        EXPECT_EQ(result.untrusted, 1) << kind << said;
        EXPECT_EQ(result.recovered, 0) << kind;
        EXPECT_TRUE(std::filesystem::exists(temporary)) << kind << ": nothing of it is applied";
        EXPECT_TRUE(std::filesystem::exists(path + ".untrusted")) << kind;
        EXPECT_NE(said.find("is not trusted"), std::string::npos) << kind << said;
        EXPECT_NE(said.find(path + ".untrusted"), std::string::npos) << kind << said;
        // The folder's owner and mode are put back after each case, so the next case starts from
        // this account's folder with mode 0700.
        std::filesystem::remove(path + ".untrusted");
        EXPECT_EQ(chown(folder.c_str(), geteuid(), getegid()), 0);
        chmod(folder.c_str(), 0700);
    }
}

// Root on a system root that another account owns leaves that account's journals where they
// are: it says so, and applies nothing.
TEST_F(Journal, RecoveryOnAnotherAccountsRootAppliesNothing) {
    const std::string temporary = root.DriveC() + "/Windows/Temp/MK_DEAD.tmp";
    std::ofstream(temporary) << "";
    const std::string path = JournalOfADeadRun("");
    ASSERT_FALSE(path.empty());
    // With the system root owned by another uid, recovery is expected to refuse. It counts one
    // refused, leaves the journal and the temporary file, and names the owning uid.
    ASSERT_EQ(chown(root.Root().c_str(), geteuid() + 1, getegid()), 0) << "needs root";
    std::string said;
    const RecoveryResult result =
        RecoverInterruptedRuns([&said](const std::string& line) { said += line + "\n"; });
    EXPECT_EQ(result.refused, 1);
    EXPECT_EQ(result.recovered + result.untrusted + result.keptAside, 0);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists(temporary));
    EXPECT_NE(said.find("belongs to account " + std::to_string(geteuid() + 1)), std::string::npos)
        << said;
    // The system root's ownership is restored before the test ends.
    EXPECT_EQ(chown(root.Root().c_str(), geteuid(), getegid()), 0);
}

class EngineJournal : public testing_support::ActionTest {};

TEST_F(EngineJournal, WrittenAheadWhileTheRunLastsAndDeletedWhenTheEngineCommits) {
    Write("C:\\Setup\\app.exe", "the program");
    ASSERT_TRUE(LoadActionList(
        engine->Loader().InstallSet(),
        KelXmlMessage("<Install><Action type=\"copyfile\"><SourcePath>C:\\Setup\\app.exe"
                      "</SourcePath><DestPath>C:\\Eftpos\\app.exe</DestPath></Action></Install>"),
        *engine));
    engine->SetVariable("InstallDir", "C:\\Eftpos");
    platform::CreateFolderPath("C:\\Eftpos");
    std::vector<CsdAction*> list;
    for (const auto& action : engine->Loader().InstallSet().actions) {
        list.push_back(action.get());
    }
    // Running the list writes the journal ahead of the work. The engine is still alive, so the
    // journal is read mid-run: begun, with one file-created record for the destination, and not
    // committed.
    ASSERT_TRUE(engine->Runner().RunList(list));
    const std::string path = engine->Runner().Journal().Path();
    JournalContents read;
    std::string why;
    ASSERT_TRUE(ReadJournal(path, read, why)) << why;
    ASSERT_EQ(read.actions.size(), 1u);
    EXPECT_EQ(read.actions[0].setName, "install");
    EXPECT_EQ(read.actions[0].origin.typeName, "copyfile");
    EXPECT_TRUE(read.actions[0].begun);
    ASSERT_EQ(read.actions[0].records.size(), 1u);
    EXPECT_EQ(std::get<UndoFileCreated>(read.actions[0].records[0]).path, "C:\\Eftpos\\app.exe");
    EXPECT_FALSE(read.committed);
    // Replacing engine destroys the old one, whose commit is expected to delete its journal. The
    // new engine logs to its own file in the test's folder.
    engine = std::make_unique<CInstaller>(
        ProcessIdentity{"Setup.exe /silent /log:" + root.Dir() + "/next-log.txt", "C:\\Setup.exe"});
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
