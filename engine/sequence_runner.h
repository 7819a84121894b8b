// The sequence runner: runs the init, installation, re-installation and removal lists, every
// action in order and on a failure or a cancel every action done so far undone, last first; and
// writes the run's journal ahead of every change the actions make.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "actions/action_set.h"
#include "engine/journal.h"
#include "platform/base/event.h"

class CsdAction;
class IEngineHost;

class CSequenceRunner {
public:
    // Runs the actions of the three sets, which the caller owns, with the engine as their host;
    // the journal names the program whose run it is.
    CSequenceRunner(IEngineHost& holder, ActionSet& initActions, ActionSet& installActions,
                    ActionSet& removeActions, const std::string& programPath);
    CSequenceRunner(const CSequenceRunner&) = delete;
    CSequenceRunner& operator=(const CSequenceRunner&) = delete;

    // Sequences: true when every action succeeded.
    bool RunInit();
    bool RunInstall();
    bool RunReinstall();
    bool RunRemove();
    bool RunList(const std::vector<CsdAction*>& list);
    // Undoes the actions from the one before position back to the first; always false.
    bool RollbackFrom(const std::vector<CsdAction*>& list, std::size_t position, int index);

    // The dialog holds a running sequence while it asks whether to cancel.
    void PauseActions();
    void ResumeActions();
    void RequestCancel();
    bool CancelRequested() const { return cancelEvent.IsSet(); }
    // The install, re-install or removal list is running (not the init list).
    bool MainSequenceRunning() const { return mainSequenceRunning; }

    // The run's journal, written ahead of every change the actions make.
    const RunJournal& Journal() const { return journal; }
    void RecordUndo(const CsdAction& action, const UndoRecord& record);
    void RecordTemporaryFile(const std::string& path);
    // A folder this run made, to go again at the end when nothing was put into it.
    void FolderToTidy(const std::string& folder);
    // From here on the run only commits: a crash now is finished, not rolled back.
    void CommitJournal();
    // The run has ended: its journal goes.
    void DeleteJournal();

private:
    bool RunMain(const std::vector<CsdAction*>& list, int completedId);
    // The journal's number for the action; the first call writes the action (and the variables
    // when they changed) to the journal. Called with journalLock held.
    int JournalIdOf(const CsdAction& action);
    void JournalBegin(const CsdAction& action);
    void JournalRolledBack(const CsdAction& action);
    // Says once in the log that the journal could not be written.
    void NoteJournalFailure();

    IEngineHost& engine;
    ActionSet& initSet;
    ActionSet& installSet;
    ActionSet& removeSet;
    RunJournal journal;
    std::mutex journalLock;
    int lastJournalId = 0;
    std::uint64_t journaledVariablesVersion = ~std::uint64_t{0};
    bool journalFailureNoted = false;
    platform::Event pauseGate{true, true};
    platform::Event cancelEvent{true, false};
    std::atomic<bool> mainSequenceRunning = false;
};
