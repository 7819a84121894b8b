// The installation and removal workers and the sequences they run: every action in order, and
// on a failure or a cancel every action done so far undone, last first.
#include "engine/installer.h"
#include "platform/files/file_helpers.h"
#include "ui/string_table.h"

namespace {

// Keeps the order of from and stores raw pointers owned by the set. With reinstallOnly set,
// actions whose IncludeInReinstall is false are skipped.
void Append(std::vector<CsdAction*>& list, const std::vector<std::unique_ptr<CsdAction>>& from,
            bool reinstallOnly) {
    for (const auto& action : from) {
        if (!reinstallOnly || action->IncludeInReinstall()) {
            list.push_back(action.get());
        }
    }
}

}  // namespace

void CInstaller::InstallWorker() {
    // busy stays true through the whole sequence and is cleared before the completion report.
    busy = true;
    mainWorkerRan = true;
    removing = false;
    if (ui_ != nullptr) {
        // The folder chosen in the interface replaces installDir before anything below uses it.
        ui_->GetInstallDir(installDir);
    }
    {
        // Made now; it goes again at the end when nothing was put into it, after a crash too.
        std::lock_guard guard(journalLock);
        journal.FolderToTidy(installDir);
    }
    // The folder is named to the journal before it is created. A crash between the two steps still
    // leaves it recorded for tidying.
    platform::CreateFolderPath(installDir);
    SetVariable("InstallDir", installDir);
    // installed, set while the configuration was parsed, picks re-installation over installation.
    completion.SetAction(installed ? "reinstall" : "install");
    const bool ok = installed ? RunReinstall() : RunInstall();
    // runSucceeded is stored before busy is cleared and before the completion report runs.
    runSucceeded = ok;
    busy = false;

    ShowWaitMessage(208);
    completion.Report(*this, ok);
    CloseWaitMessage();
    std::string text;
    if (ok) {
        text = FormatMessageId(310, {productName});
    } else {
        // Diagnostics are gathered only for a failure, not for a run the user cancelled.
        if (!cancelEvent.IsSet()) {
            GenerateDiagnostics();
        }
        text = FormatMessageId(321, {productName});
    }
    ShowMessage(text, 0);
    if (ui_ != nullptr) {
        ui_->Finish();
    }
}

void CInstaller::RemoveWorker() {
    busy = true;
    mainWorkerRan = true;
    removing = true;
    if (ui_ != nullptr) {
        ui_->GetInstallDir(installDir);
    }
    {
        std::lock_guard guard(journalLock);
        // Unlike installation, removal records the folder for tidying but does not create it.
        journal.FolderToTidy(installDir);
    }
    SetVariable("InstallDir", installDir);
    completion.SetAction("remove");
    const bool ok = RunRemove();
    runSucceeded = ok;
    busy = false;

    ShowWaitMessage(208);
    completion.Report(*this, ok);
    CloseWaitMessage();
    // ok picks between strings 312 and 322, each filled with the product name.
    ShowMessage(FormatMessageId(ok ? 312 : 322, {productName}), 0);
    if (ui_ != nullptr) {
        ui_->Finish();
    }
}

bool CInstaller::RunInit() {
    // Early init actions come first, then the ordinary ones. The bar is sized for this list and
    // resized by RunMain for the main list.
    Log("Initializing installation sequence...\n");
    std::vector<CsdAction*> list;
    Append(list, initSet.earlyActions, false);
    Append(list, initSet.actions, false);
    if (ui_ != nullptr) {
        ui_->ResetProgress(static_cast<int>(list.size()));
    }
    return RunList(list);
}

bool CInstaller::RunInstall() {
    if (!RunInit()) {
        return false;
    }
    Log("Starting installation...\n");
    std::vector<CsdAction*> list;
    Append(list, installSet.earlyActions, false);
    Append(list, installSet.actions, false);
    return RunMain(list, 313);
}

bool CInstaller::RunReinstall() {
    if (!RunInit()) {
        return false;
    }
    Log("Starting re-installation...\n");
    std::vector<CsdAction*> list;
    Append(list, removeSet.earlyActions, true);
    Append(list, installSet.earlyActions, true);
    Append(list, removeSet.actions, true);
    Append(list, installSet.actions, true);
    // The order is remove early, install early, remove, install, each part filtered by
    // IncludeInReinstall.
    return RunMain(list, 314);
}

bool CInstaller::RunRemove() {
    if (!RunInit()) {
        return false;
    }
    Log("Starting removal...\n");
    std::vector<CsdAction*> list;
    Append(list, removeSet.earlyActions, false);
    Append(list, removeSet.actions, false);
    return RunMain(list, 315);
}

bool CInstaller::RunMain(const std::vector<CsdAction*>& list, int completedId) {
    const int count = static_cast<int>(list.size());
    if (ui_ != nullptr) {
        ui_->ResetProgress(count);
    }
    // Set only around the main list; LoadEftposConfig refuses to replace lists while it is true.
    mainSequenceRunning = true;
    const bool ok = RunList(list);
    mainSequenceRunning = false;
    if (!ok) {
        return false;
    }
    // The run succeeded: warnings recorded on the way are not reported.
    ReportFailure(0);
    if (ui_ != nullptr) {
        ui_->SetProgress(count, LoadString(completedId));
    }
    return true;
}

bool CInstaller::RunList(const std::vector<CsdAction*>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        CsdAction* action = list[i];
        const std::string text = Expand(action->ProgressText());
        WriteLogLine(text);
        if (ui_ != nullptr) {
            ui_->SetProgress(static_cast<int>(i), text);
        }
        // The gate is waited on both before and after Execute. A pause during an action therefore
        // holds the sequence before the cancel test, and a cancel chosen in that pause is seen at
        // once.
        pauseGate.Wait(platform::kInfinite);
        // The action is declared and begun in the journal before it changes anything.
        JournalBegin(*action);
        // Only the action's own texts count: the progress text above is shown either way.
        ClearExpansionFailure();
        bool ok = action->Execute(*this);
        if (const std::string failure = ExpansionFailure(); !failure.empty()) {
            // Whatever part of its change the action made with a text cut short, its rollback
            // below takes back.
            WriteLogLine(failure);
            ok = false;
        }
        pauseGate.Wait(platform::kInfinite);
        if (!ok || cancelEvent.IsSet()) {
            // Example: a failure at i = 4 undoes actions 4 down to 0, with progress positions 4
            // down to 0.
            return RollbackFrom(list, i + 1, static_cast<int>(i));
        }
    }
    return true;
}

bool CInstaller::RollbackFrom(const std::vector<CsdAction*>& list, std::size_t position,
                              int index) {
    Log("Starting rollback...\n");
    ShowWaitText(LoadString(316));
    // The failed action is undone too: it may have done part of its work.
    std::size_t last = position == 0 ? 0 : position - 1;
    // Position 0 still gives 0, so the first action is undone. A position past the end is clamped.
    // An empty list wraps here, but the loop's !list.empty() test stops before any index.
    if (last >= list.size()) {
        last = list.size() - 1;
    }
    // Signed on purpose: the walk ends after the first action, at -1.
    for (auto i = static_cast<std::ptrdiff_t>(last); i >= 0 && !list.empty(); --i) {
        CsdAction* action = list[static_cast<std::size_t>(i)];
        const std::string text = FormatMessageId(317, {Expand(action->ProgressText())});
        WriteLogLine(text);
        if (ui_ != nullptr) {
            ui_->SetProgress(index, text);
        }
        --index;
        action->Rollback(*this);
        // The rolled-back mark is written only after the action's own Rollback has returned.
        JournalRolledBack(*action);
    }
    if (ui_ != nullptr) {
        ui_->SetProgress(0, "");
    }
    CloseWaitMessage();
    // Always false, so the caller can return it as the sequence's failure.
    return false;
}

void CInstaller::PauseActions() {
    // The gate closes, and RunList waits at its next check between actions.
    pauseGate.Reset();
}

void CInstaller::ResumeActions() {
    pauseGate.Set();
}

void CInstaller::RequestCancel() {
    ShowWaitText(LoadString(307));
    // RunList sees the event only after the running action returns, and that action is then rolled
    // back too.
    cancelEvent.Set();
}

void CInstaller::RecordUndo(const CsdAction& action, const UndoRecord& record) {
    // Each action rolls itself back from the records it keeps while the run lives; the journal
    // keeps them for the next run when this one ends without finishing.
    std::lock_guard guard(journalLock);
    // The action is declared first if it has no journal number yet. JournalIdOf expects
    // journalLock held, as here.
    journal.Undo(JournalIdOf(action), record);
    NoteJournalFailure();
}

void CInstaller::RecordTemporaryFile(const std::string& path) {
    std::lock_guard guard(journalLock);
    journal.TemporaryFile(path);
    NoteJournalFailure();
}

int CInstaller::JournalIdOf(const CsdAction& action) {
    // 0 means not yet declared. Numbers start at 1 and rise by one for each declared action.
    if (action.JournalId() != 0) {
        return action.JournalId();
    }
    action.SetJournalId(++lastJournalId);
    // The variables are written only when their version differs from the one last journaled. The
    // all-ones start value makes the first declaration write them.
    if (variablesVersion != journaledVariablesVersion) {
        JournalVariables values;
        variables.ForEach([&values](const std::string& name, const std::string& value) {
            values.emplace_back(name, value);
        });
        journal.Variables(values);
        journaledVariablesVersion = variablesVersion;
    }
    const auto holds = [&action](const ActionSet& set) {
        for (const auto* list : {&set.earlyActions, &set.actions}) {
            for (const auto& member : *list) {
                if (member.get() == &action) {
                    return true;
                }
            }
        }
        return false;
    };
    // The name is that of the first set holding the action, checked init, install, remove, or
    // empty when none holds it.
    const char* setName = holds(initSet)      ? "init"
                          : holds(installSet) ? "install"
                          : holds(removeSet)  ? "remove"
                                              : "";
    journal.Declare(action.JournalId(), setName, action.Origin(),
                    variables.Expand(action.ProgressText()));
    return action.JournalId();
}

void CInstaller::JournalBegin(const CsdAction& action) {
    std::lock_guard guard(journalLock);
    journal.Begin(JournalIdOf(action));
    NoteJournalFailure();
}

void CInstaller::JournalRolledBack(const CsdAction& action) {
    std::lock_guard guard(journalLock);
    // Only an action that was declared has a journal entry to mark.
    if (action.JournalId() != 0) {
        journal.RolledBack(action.JournalId());
        NoteJournalFailure();
    }
}

void CInstaller::NoteJournalFailure() {
    // The failure is logged once per installer, because journalFailureNoted is never cleared.
    if (journalFailureNoted || journal.Failure().empty()) {
        return;
    }
    journalFailureNoted = true;
    Log("The recovery journal cannot be written (%s): if this run is interrupted from here on, "
        "the next run cannot undo what it changed.",
        journal.Failure().c_str());
}
