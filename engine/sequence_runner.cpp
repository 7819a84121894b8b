// The sequences: every action in order, and on a failure or a cancel every action done so far
// undone, last first; and the journal written ahead of every change.
#include "engine/sequence_runner.h"

#include <cstdlib>
#include <string_view>

#include "engine/engine_host.h"
#include "ui/string_table.h"
#include "ui/ui_interface.h"

namespace {

// Keeps the order of from and stores raw pointers into the set's own unique_ptrs. With
// reinstallOnly set, only actions whose IncludeInReinstall is true are added.
void Append(std::vector<CsdAction*>& list, const std::vector<std::unique_ptr<CsdAction>>& from,
            bool reinstallOnly) {
    for (const auto& action : from) {
        if (!reinstallOnly || action->IncludeInReinstall()) {
            list.push_back(action.get());
        }
    }
}

}  // namespace

CSequenceRunner::CSequenceRunner(IEngineHost& holder, ActionSet& initActions,
                                 ActionSet& installActions, ActionSet& removeActions,
                                 const std::string& programPath)
    : engine(holder), initSet(initActions), installSet(installActions), removeSet(removeActions) {
    journal.SetProgram(programPath);
    // Only for measuring what the journal costs.
    if (const char* setting = std::getenv("MARNOCK_JOURNAL");
        setting != nullptr && std::string_view(setting) == "off") {
        // Any other value of the variable, or no variable at all, keeps the journal on.
        journal.Disable();
    }
}

bool CSequenceRunner::RunInit() {
    // The init list is the early actions followed by the ordinary ones. The bar is sized to it
    // here and sized again by RunMain for the main list, so progress restarts from zero.
    engine.Log("Initializing installation sequence...\n");
    std::vector<CsdAction*> list;
    Append(list, initSet.earlyActions, false);
    Append(list, initSet.actions, false);
    if (UIInterface* ui = engine.Ui(); ui != nullptr) {
        ui->ResetProgress(static_cast<int>(list.size()));
    }
    // On a failure the init actions done so far are already rolled back, so RunInstall,
    // RunReinstall and RunRemove only return false.
    return RunList(list);
}

bool CSequenceRunner::RunInstall() {
    if (!RunInit()) {
        return false;
    }
    engine.Log("Starting installation...\n");
    std::vector<CsdAction*> list;
    Append(list, installSet.earlyActions, false);
    Append(list, installSet.actions, false);
    return RunMain(list, 313);
}

bool CSequenceRunner::RunReinstall() {
    if (!RunInit()) {
        return false;
    }
    engine.Log("Starting re-installation...\n");
    std::vector<CsdAction*> list;
    Append(list, removeSet.earlyActions, true);
    Append(list, installSet.earlyActions, true);
    Append(list, removeSet.actions, true);
    Append(list, installSet.actions, true);
    // The order is remove early, install early, remove, install. Each part is filtered by
    // IncludeInReinstall.
    return RunMain(list, 314);
}

bool CSequenceRunner::RunRemove() {
    if (!RunInit()) {
        return false;
    }
    engine.Log("Starting removal...\n");
    std::vector<CsdAction*> list;
    Append(list, removeSet.earlyActions, false);
    Append(list, removeSet.actions, false);
    return RunMain(list, 315);
}

bool CSequenceRunner::RunMain(const std::vector<CsdAction*>& list, int completedId) {
    const int count = static_cast<int>(list.size());
    if (UIInterface* ui = engine.Ui(); ui != nullptr) {
        ui->ResetProgress(count);
    }
    // The flag is true only around the main list, never during init. It is atomic because
    // MainSequenceRunning reads it from outside this call.
    mainSequenceRunning = true;
    const bool ok = RunList(list);
    mainSequenceRunning = false;
    if (!ok) {
        return false;
    }
    // The run succeeded: warnings recorded on the way are not reported.
    engine.ReportFailure(0);
    // The bar is set full, count of count, with the caller's completion text.
    if (UIInterface* ui = engine.Ui(); ui != nullptr) {
        ui->SetProgress(count, LoadString(completedId));
    }
    return true;
}

bool CSequenceRunner::RunList(const std::vector<CsdAction*>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        CsdAction* action = list[i];
        // Each action's text is expanded, logged and shown before it runs, at progress position i.
        const std::string text = engine.Expand(action->ProgressText());
        engine.WriteLogLine(text);
        if (UIInterface* ui = engine.Ui(); ui != nullptr) {
            ui->SetProgress(static_cast<int>(i), text);
        }
        // Waiting before and again after Execute means a pause asked while an action runs holds
        // the sequence before the cancel check. A cancel chosen during that pause is then seen for
        // the same action.
        pauseGate.Wait(platform::kInfinite);
        // The start goes to the journal before Execute, so a crash while the action runs leaves it
        // declared for recovery.
        JournalBegin(*action);
        // Only the action's own texts count: the progress text above is shown either way.
        engine.ClearExpansionFailure();
        bool ok = action->Execute(engine);
        if (const std::string failure = engine.ExpansionFailure(); !failure.empty()) {
            // Whatever part of its change the action made with a text cut short, its rollback
            // below takes back.
            engine.WriteLogLine(failure);
            ok = false;
        }
        pauseGate.Wait(platform::kInfinite);
        if (!ok || cancelEvent.IsSet()) {
            // Example: a failure at i = 2 calls RollbackFrom(list, 3, 2), which undoes actions 2,
            // 1 and 0 at progress positions 2, 1 and 0. Actions after i are never run or undone.
            return RollbackFrom(list, i + 1, static_cast<int>(i));
        }
    }
    return true;
}

bool CSequenceRunner::RollbackFrom(const std::vector<CsdAction*>& list, std::size_t position,
                                   int index) {
    engine.Log("Starting rollback...\n");
    engine.ShowWaitText(LoadString(316));
    // The failed action is undone too: it may have done part of its work.
    std::size_t last = position == 0 ? 0 : position - 1;
    // Example: position 3 gives last 2, and position 0 gives 0, so the first action is undone. A
    // position past the end is clamped to the last action. For an empty list the subtraction
    // wraps, but the !list.empty() test ends the loop before any index is used.
    if (last >= list.size()) {
        last = list.size() - 1;
    }
    // Signed on purpose: the walk ends after the first action, at -1.
    for (auto i = static_cast<std::ptrdiff_t>(last); i >= 0 && !list.empty(); --i) {
        CsdAction* action = list[static_cast<std::size_t>(i)];
        const std::string text = FormatMessageId(317, {engine.Expand(action->ProgressText())});
        engine.WriteLogLine(text);
        if (UIInterface* ui = engine.Ui(); ui != nullptr) {
            ui->SetProgress(index, text);
        }
        --index;
        action->Rollback(engine);
        // The journal marks the action rolled back only after its Rollback returned. A crash
        // during the undo therefore leaves the action still open in the journal.
        JournalRolledBack(*action);
    }
    if (UIInterface* ui = engine.Ui(); ui != nullptr) {
        ui->SetProgress(0, "");
    }
    engine.CloseWaitMessage();
    // Always false, so a sequence that rolled back can return this value as its failure.
    return false;
}

void CSequenceRunner::PauseActions() {
    // Closing the gate makes RunList block at its next Wait, which comes before or after an
    // action, never inside Execute.
    pauseGate.Reset();
}

void CSequenceRunner::ResumeActions() {
    pauseGate.Set();
}

void CSequenceRunner::RequestCancel() {
    engine.ShowWaitText(LoadString(307));
    // The cancel takes effect only when the running action returns and RunList tests the event.
    // That action is then undone along with the earlier ones.
    cancelEvent.Set();
}

void CSequenceRunner::RecordUndo(const CsdAction& action, const UndoRecord& record) {
    // Each action rolls itself back from the records it keeps while the run lives; the journal
    // keeps them for the next run when this one ends without finishing.
    std::lock_guard guard(journalLock);
    // JournalIdOf may declare the action first, and that needs journalLock held as it is here.
    journal.Undo(JournalIdOf(action), record);
    NoteJournalFailure();
}

void CSequenceRunner::RecordTemporaryFile(const std::string& path) {
    std::lock_guard guard(journalLock);
    journal.TemporaryFile(path);
    NoteJournalFailure();
}

int CSequenceRunner::JournalIdOf(const CsdAction& action) {
    // A number of 0 means the action is not declared yet. Numbers start at 1 and grow by one for
    // each action this runner declares.
    if (action.JournalId() != 0) {
        return action.JournalId();
    }
    action.SetJournalId(++lastJournalId);
    // The variables are read in one hold, so the progress text below expands with the values the
    // journal has just been given.
    std::string progressText;
    engine.WithVariables([&](const VariableMap& variables, std::uint64_t version) {
        // journaledVariablesVersion starts at all ones, so the first declaration normally writes
        // the variables. Later declarations write them again only when the engine's version has
        // changed since.
        if (version != journaledVariablesVersion) {
            JournalVariables values;
            variables.ForEach([&values](const std::string& name, const std::string& value) {
                values.emplace_back(name, value);
            });
            journal.Variables(values);
            journaledVariablesVersion = version;
        }
        progressText = variables.Expand(action.ProgressText());
    });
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
    // The name is that of the first set holding the action, checked in the order init, install,
    // remove. An action found in none is declared with an empty name.
    const char* setName = holds(initSet)      ? "init"
                          : holds(installSet) ? "install"
                          : holds(removeSet)  ? "remove"
                                              : "";
    journal.Declare(action.JournalId(), setName, action.Origin(), progressText);
    return action.JournalId();
}

void CSequenceRunner::JournalBegin(const CsdAction& action) {
    std::lock_guard guard(journalLock);
    journal.Begin(JournalIdOf(action));
    NoteJournalFailure();
}

void CSequenceRunner::JournalRolledBack(const CsdAction& action) {
    std::lock_guard guard(journalLock);
    // An action without a number was never declared, so the journal has nothing to mark for it.
    if (action.JournalId() != 0) {
        journal.RolledBack(action.JournalId());
        NoteJournalFailure();
    }
}

void CSequenceRunner::NoteJournalFailure() {
    // journalFailureNoted is never cleared, so each runner logs the failure at most once, however
    // many later writes fail.
    if (journalFailureNoted || journal.Failure().empty()) {
        return;
    }
    journalFailureNoted = true;
    engine.Log(
        "The recovery journal cannot be written (%s): if this run is interrupted from here on, "
        "the next run cannot undo what it changed.",
        journal.Failure().c_str());
}

void CSequenceRunner::FolderToTidy(const std::string& folder) {
    std::lock_guard guard(journalLock);
    journal.FolderToTidy(folder);
}

void CSequenceRunner::CommitJournal() {
    std::lock_guard guard(journalLock);
    // Commit and Delete take journalLock like every other journal write, so they cannot interleave
    // with an undo record being written under the lock.
    journal.Commit();
}

void CSequenceRunner::DeleteJournal() {
    std::lock_guard guard(journalLock);
    journal.Delete();
}
