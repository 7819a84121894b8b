// Recovering the runs that ended without finishing, from their journals.
#include "engine/recovery.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include "actions/action_factory.h"
#include "actions/action_set.h"
#include "engine/journal.h"
#include "engine/log_format.h"
#include "engine/variable_map.h"
#include "host/action_host.h"
#include "platform/base/calendar.h"
#include "platform/base/system_folders.h"
#include "platform/files/file.h"
#include "platform/files/file_ops.h"
#include "platform/files/private_file.h"
#include "ui/message_box_response.h"
#include "ui/string_table.h"
#include "xml/kel_xml_message.h"

namespace {

// What the actions of a dead run see while they are made again and rolled back: that run's
// variables, nobody to ask (an unattended run), and a log that goes to the recovery's lines. No
// terminal configuration runs here: there is no pinpad to search for and no list to load.
class RecoveryHost final : public IActionHost, public ITerminalConfigHost {
public:
    explicit RecoveryHost(const RecoveryLog& out) : log(out) {}

    void UseVariables(const JournalVariables& values) {
        variables = VariableMap();
        for (const auto& [name, value] : values) {
            variables.Set(name, value);
        }
    }
    // Loading an action again repeats its load lines, which say nothing new.
    void SetQuiet(bool value) { quiet = value; }

    void ReportFailure(int /*code*/) override {}
    void LogWide(const wchar_t* format, ...) override {
        va_list args;
        va_start(args, format);
        const std::string text = FormatWideLogLine(format, args);
        va_end(args);
        Line(text);
    }
    __attribute__((format(printf, 2, 3))) void Log(const char* format, ...) override {
        va_list args;
        va_start(args, format);
        const std::string text = FormatLogLine(format, args);
        va_end(args);
        Line(text);
    }
    void LogId(int id, std::initializer_list<std::string_view> inserts) override {
        Line(FormatMessageId(id, inserts));
    }

    void SetVariable(std::string_view name, std::string value) override {
        variables.Set(name, std::move(value));
    }
    std::string Expand(std::string_view text) const override { return variables.Expand(text); }
    // Recovery only takes changes back, with the texts the dead run expanded whole: it fails no
    // action.
    std::string ExpansionFailure() const override { return {}; }
    void ClearExpansionFailure() override {}

    int ShowMessage(const std::string& text, unsigned /*flags*/) override {
        Line("Message Box:\n" + Expand(text));
        return 0;
    }
    int ShowMessageId(int id, unsigned flags) override {
        return ShowMessage(LoadString(id), flags);
    }
    std::unique_ptr<MessageBoxResponse> Ask(const std::string& text) override {
        return Unanswered(Expand(text));
    }
    std::unique_ptr<MessageBoxResponse> AskRetry(const std::string& text) override {
        return Unanswered(Expand(text));
    }
    void ShowWaitMessage(int /*id*/) override {}
    void CloseWaitMessage() override {}
    WindowHandle GetWindowHandle() override { return 0; }

    bool IsSilent() const override { return true; }
    bool IsRemoving() const override { return false; }
    bool IsSupportedOS(const KelXmlMessage& /*element*/) override { return true; }
    ITerminalConfigHost& TerminalConfig() override { return *this; }
    void RecordUndo(const CsdAction& /*action*/, const UndoRecord& /*record*/) override {}
    void RecordTemporaryFile(const std::string& /*path*/) override {}

    UIInterface* Ui() const override { return nullptr; }
    std::unique_ptr<MessageBoxResponse> AskSearchAgain() override {
        return Unanswered(LoadString(352));
    }
    std::string ComPortOption() const override { return {}; }
    bool NoPinpadSearch() const override { return true; }
    bool LoadEftposConfig(platform::File& /*file*/) override { return false; }

private:
    void Line(const std::string& text) const {
        if (!quiet && log) {
            log(text);
        }
    }
    // Nobody answers: the answer is no.
    static std::unique_ptr<MessageBoxResponse> Unanswered(std::string text) {
        return std::make_unique<ConsoleMessageBoxResponse>(std::move(text), false, nullptr);
    }

    const RecoveryLog& log;
    VariableMap variables;
    bool quiet = false;
};

// The run a journal's name tells, for a journal whose header never reached the disk.
platform::RunIdentity IdentityFromName(const std::string& name) {
    platform::RunIdentity run;
    unsigned long long processId = 0;
    unsigned long long ticks = 0;
    if (std::sscanf(name.c_str(), "run-%llu-%llu", &processId, &ticks) == 2) {
        run.processId = static_cast<std::uint32_t>(processId);
        run.startTicks = ticks;
        run.bootId = platform::CurrentRun().bootId;
    }
    return run;
}

std::string Describe(const JournalContents& contents) {
    char started[64] = "an unknown time";
    const std::time_t when = static_cast<std::time_t>(contents.startedAt);
    std::tm local{};
    if (contents.startedAt > 0 && platform::ToLocalTime(when, local)) {
        std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S", &local);
    }
    return (contents.program.empty() ? std::string("setup") : contents.program) + " (process " +
           std::to_string(contents.run.processId) + ", started " + started + ")";
}

// Makes the action the journal names again from its element, as the dead run had loaded it.
std::unique_ptr<CsdAction> MakeAgain(const JournalAction& journaled, RecoveryHost& host) {
    std::unique_ptr<CsdAction> made = CreateAction(journaled.origin.typeName);
    if (!made) {
        return nullptr;
    }
    host.UseVariables(journaled.variables);
    host.SetQuiet(true);
    ActionSet set;
    const bool loaded = LoadAction(std::move(made), journaled.origin.typeName,
                                   KelXmlMessage(journaled.origin.element), set, host);
    host.SetQuiet(false);
    if (!loaded) {
        return nullptr;
    }
    // The other actions the element made were never run: they go as unrun actions go.
    for (auto* list : {&set.earlyActions, &set.actions}) {
        for (auto& action : *list) {
            if (action && action->Origin().member == journaled.origin.member) {
                return std::move(action);
            }
        }
    }
    return nullptr;
}

// The files the dead run's actions wrote to, for what their copies left unfinished.
std::vector<std::string> FilesTouched(const JournalContents& contents) {
    std::vector<std::string> files;
    for (const auto& action : contents.actions) {
        for (const auto& record : action.records) {
            if (const auto* created = std::get_if<UndoFileCreated>(&record)) {
                files.push_back(created->path);
            } else if (const auto* aside = std::get_if<UndoFileSetAside>(&record)) {
                files.push_back(aside->path);
                files.push_back(aside->asidePath);
            }
        }
    }
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

void Recover(const JournalContents& contents, const RecoveryLog& log) {
    RecoveryHost host(log);
    std::map<int, std::unique_ptr<CsdAction>> actions;
    for (const auto& journaled : contents.actions) {
        // An action rolled back already finished its own undoing; one never begun changed
        // nothing.
        if (!journaled.begun || journaled.rolledBack) {
            continue;
        }
        auto action = MakeAgain(journaled, host);
        if (!action) {
            log("Cannot make the action \"" + journaled.progressText +
                "\" again; what it changed stays.");
            continue;
        }
        action->Reinstate(journaled.records);
        for (const auto& record : action->UndoRecords()) {
            if (const auto* process = std::get_if<UndoProcessStarted>(&record)) {
                log("A program the interrupted run started may still run: process " +
                    std::to_string(process->processId) + ", " + process->commandLine);
            }
        }
        actions[journaled.id] = std::move(action);
    }
    host.UseVariables(contents.variables);

    int undone = 0;
    if (!contents.committed) {
        for (auto it = contents.beginOrder.rbegin(); it != contents.beginOrder.rend(); ++it) {
            const auto found = actions.find(*it);
            if (found == actions.end()) {
                continue;
            }
            log(FormatMessageId(317, {host.Expand(found->second->ProgressText())}));
            found->second->Rollback(host);
            ++undone;
        }
    }
    // The commit, as the run's end would have made it: in the order the actions began.
    for (const int id : contents.beginOrder) {
        actions.erase(id);
    }
    actions.clear();

    int removed = 0;
    for (const auto& file : contents.temporaryFiles) {
        removed += platform::DeleteFile(file) ? 1 : 0;
    }
    for (const auto& file : FilesTouched(contents)) {
        removed += platform::RemoveUnfinishedCopies(file);
    }
    for (const auto& folder : contents.foldersToTidy) {
        // Only when empty.
        platform::RemoveDirectory(folder);
    }
    if (contents.committed) {
        log("The interrupted run had finished its work; its commit was completed.");
    } else {
        log("The interrupted run was rolled back: " + std::to_string(undone) +
            (undone == 1 ? " action undone." : " actions undone."));
    }
    if (removed > 0) {
        log("Removed " + std::to_string(removed) + (removed == 1 ? " file" : " files") +
            " the interrupted run left behind (temporary downloads, unfinished copies).");
    }
}

// A free name beside the journal for keeping it aside.
std::string AsideName(const std::string& path, const std::string& suffix) {
    std::string aside = path + suffix;
    for (int i = 1; platform::GetFileAttributes(aside) != platform::kInvalidAttributes; ++i) {
        aside = path + suffix + "-" + std::to_string(i);
    }
    return aside;
}

std::vector<std::string> JournalNames(const std::string& folder) {
    std::vector<std::string> names;
    platform::FindData found;
    const auto search = platform::FindHandle::First(folder + "/*.journal", found);
    for (bool more = search != nullptr; more; more = search->Next(found)) {
        // The search ignores case, as Windows does; the journals' own names are lower case.
        if (found.name.size() > 8 &&
            found.name.compare(found.name.size() - 8, 8, ".journal") == 0 &&
            (found.attributes & platform::kAttrDirectory) == 0) {
            names.push_back(found.name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

RecoveryResult RecoverInterruptedRuns(const RecoveryLog& log) {
    RecoveryResult result;
    const std::string folder = JournalFolder();
    const std::vector<std::string> names = JournalNames(folder);
    if (names.empty()) {
        return result;
    }
    // A journal says what to delete, what to write where and which library to call: only the
    // account that wrote it may have it done, never an account with more rights.
    if (const std::string owner = platform::GetProgramStateOwnerIfAnother(); !owner.empty()) {
        log("Interrupted runs on this system root are not recovered: the root belongs to " + owner +
            ", and what its journals ask is done only as that account (its own runs, "
            "or `sysroot boot`, recover them).");
        result.refused = static_cast<int>(names.size());
        return result;
    }
    std::string folderWhy;
    const bool privateFolder =
        platform::CheckPrivateFolder(folder, &folderWhy) == platform::Ownership::kPrivate;
    for (const auto& name : names) {
        const std::string path = folder + "/" + name;
        std::string bytes;
        std::string why = folderWhy;
        const platform::Ownership ownership = privateFolder
                                                  ? platform::ReadPrivateFile(path, bytes, &why)
                                                  : platform::Ownership::kForeign;
        if (ownership == platform::Ownership::kMissing) {
            continue;
        }
        if (ownership == platform::Ownership::kForeign) {
            const std::string aside = AsideName(path, ".untrusted");
            platform::MoveFile(path, aside);
            log("The journal " + path + " is not trusted (" + why +
                "): nothing of it was applied. It is kept as " + aside + ".");
            ++result.untrusted;
            continue;
        }
        JournalContents contents;
        if (!ParseJournal(bytes, contents, why)) {
            const platform::RunIdentity named = IdentityFromName(name);
            if (platform::IsRunAlive(named)) {
                ++result.leftAlone;
                continue;
            }
            const std::string aside = AsideName(path, ".unreadable");
            platform::MoveFile(path, aside);
            log("The journal of an interrupted run cannot be read (" + why +
                "): nothing of it was undone. It is kept as " + aside + ".");
            ++result.keptAside;
            continue;
        }
        if (contents.run.processId == 0) {
            contents.run = IdentityFromName(name);
        }
        if (platform::IsRunAlive(contents.run)) {
            ++result.leftAlone;
            continue;
        }
        log("Recovering the run of " + Describe(contents) + ", which ended without finishing.");
        if (contents.cutShort) {
            log("Its last record was cut short; the change it described had not begun.");
        }
        Recover(contents, log);
        platform::DeleteFile(path);
        ++result.recovered;
    }
    return result;
}
