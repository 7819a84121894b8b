// The engine's construction and destruction, its variables and the services of the actions.
#include "engine/installer.h"

#include <cctype>
#include <cstdlib>

#include "platform/base/command_line_split.h"
#include "platform/base/paths.h"
#include "platform/base/system_folders.h"
#include "platform/base/text.h"
#include "platform/files/file.h"
#include "platform/registry/computer.h"
#include "platform/shell/shell_folders.h"
#include "ui/string_table.h"

namespace {

// Paths the engine handles are limited as Windows limits them.
constexpr std::size_t kMaxPath = 260;
constexpr std::size_t kMaxComputerName = 511;
std::string WithoutTrailingBackslash(std::string path) {
    if (!path.empty() && path.back() == '\\') {
        path.pop_back();
    }
    return path;
}

}  // namespace

ProcessIdentity CurrentProcess() {
    return {platform::GetCommandLine(), platform::GetModuleFileName()};
}

CInstaller::CInstaller(const ProcessIdentity& process)
    : runner(*this, loader.InitSet(), loader.InstallSet(), loader.RemoveSet(), process.modulePath) {
    SetFolderVariables();

    cmdLine.Parse(process.commandLine, 1, process.modulePath);

    const std::string programPath = process.modulePath.substr(0, kMaxPath);
    SetVariable("InstallExe", programPath);
    const auto slash = programPath.find_last_of('\\');
    if (slash != std::string::npos) {
        platform::SetCurrentDirectory(programPath.substr(0, slash));
    }

    if (!cmdLine.GetOptionValue("log", logPath)) {
        std::string temp = Expand("%Temp%");
        if (temp.empty() || temp.back() != '\\') {
            temp += '\\';
        }
        std::string name = cmdLine.moduleName();
        const auto dot = name.find_last_of('.');
        if (dot != std::string::npos && dot != 0) {
            name.erase(dot);
        }
        logPath = temp + name + ".txt";
    }

    loader.ReadNames(programPath);

    OpenLog();
}

CInstaller::~CInstaller() {
    // From here on the run only commits: a crash now is finished, not rolled back.
    runner.CommitJournal();
    loader.DeleteDownloadedConfig();
    // Succeeds only when nothing is left in it. Only a run that installed or removed may take
    // the folder away: another run's installation may have just made it and still be filling it.
    const std::string& installDir = loader.InstallDir();
    if (!installDir.empty() && mainWorkerRan) {
        platform::RemoveDirectory(installDir);
    }
    logFile.Close();
    loader.ClearSets();
    if (!installDir.empty() && mainWorkerRan) {
        // The removal's files set aside in the folder are gone only now that the sets have
        // committed, so the folder may have become empty just now.
        platform::RemoveDirectory(installDir);
    }
    runner.DeleteJournal();
}

void CInstaller::SetFolderVariables() {
    struct Folder {
        const char* name;
        int id;
    };
    static constexpr Folder kFolders[] = {
        {"WinDir", platform::kFolderWindows},
        {"WinSysDir", platform::kFolderSystem},
        {"ProgramFiles", platform::kFolderProgramFiles},
        {"ProgramFilesCommon", platform::kFolderProgramFilesCommon},
        {"StartMenu", platform::kFolderCommonStartMenu},
        {"StartMenuPrograms", platform::kFolderCommonPrograms},
        {"StartUpFolder", platform::kFolderCommonStartup},
        {"Desktop", platform::kFolderCommonDesktop},
    };
    for (const auto& folder : kFolders) {
        std::string path = platform::GetSpecialFolderPath(folder.id);
        if (path.empty() && folder.id == platform::kFolderWindows) {
            path = platform::GetWindowsDirectory();
        }
        path = WithoutTrailingBackslash(std::move(path));
        // A folder that cannot be found leaves its references unexpanded.
        if (!path.empty() && path.size() <= kMaxPath) {
            SetVariable(folder.name, path);
        }
    }
    const std::string temp = WithoutTrailingBackslash(platform::GetTempPath());
    if (!temp.empty()) {
        SetVariable("Temp", temp);
    }
}

void CInstaller::SetVariable(std::string_view name, std::string value) {
    std::lock_guard guard(variablesLock);
    ++variablesVersion;
    variables.Set(name, std::move(value));
}

void CInstaller::WithVariables(const VariablesUse& use) const {
    std::lock_guard guard(variablesLock);
    use(variables, variablesVersion);
}

namespace {

// How much of a text that would not expand the log shows: enough to find it in the
// configuration, not the whole of it.
constexpr std::size_t kExpansionFailureShown = 60;

}  // namespace

std::string CInstaller::Expand(std::string_view text) const {
    VariableMap::Expansion expansion = variables.ExpandWithin(text);
    if (expansion.overflowed) {
        std::lock_guard guard(expansionLock);
        if (expansionFailure.empty()) {
            const bool cut = text.size() > kExpansionFailureShown;
            expansionFailure = "Variables cannot be expanded: the text starting \"" +
                               std::string(text.substr(0, kExpansionFailureShown)) +
                               (cut ? "..." : "") + "\" would grow past " +
                               std::to_string(VariableMap::kMaxExpandedLength) +
                               " characters; the action that uses it fails.";
        }
    }
    return std::move(expansion.text);
}

std::string CInstaller::ExpansionFailure() const {
    std::lock_guard guard(expansionLock);
    return expansionFailure;
}

void CInstaller::ClearExpansionFailure() {
    std::lock_guard guard(expansionLock);
    expansionFailure.clear();
}

std::string CInstaller::DumpVariables() const {
    return variables.Dump();
}

int CInstaller::ShowMessage(const std::string& text, unsigned flags) {
    const std::string caption = FormatMessageId(201, {loader.ProductName()});
    const std::string expanded = Expand(text);
    Log("Message Box:\n%s\n", expanded.c_str());
    if (ui_ == nullptr) {
        return 0;
    }
    ui_->CloseWait();
    return ui_->MessageBox(expanded, caption, flags);
}

int CInstaller::ShowMessageId(int id, unsigned flags) {
    return ShowMessage(LoadString(id), flags);
}

namespace {

// Without a front end nobody can answer: the answer is no.
std::unique_ptr<MessageBoxResponse> Unanswered(std::string text) {
    return std::make_unique<ConsoleMessageBoxResponse>(std::move(text), false, nullptr);
}

}  // namespace

std::unique_ptr<MessageBoxResponse> CInstaller::Ask(const std::string& text) {
    return ui_ ? ui_->AskYesNoWarning(Expand(text)) : Unanswered(Expand(text));
}

std::unique_ptr<MessageBoxResponse> CInstaller::AskSearchAgain() {
    return ui_ ? ui_->AskYesNoError(LoadString(352)) : Unanswered(LoadString(352));
}

std::unique_ptr<MessageBoxResponse> CInstaller::AskRetry(const std::string& text) {
    return ui_ ? ui_->AskRetryCancel(Expand(text)) : Unanswered(Expand(text));
}

void CInstaller::ShowWaitMessage(int id) {
    if (ui_ == nullptr) {
        return;
    }
    ui_->CloseWait();
    const std::string text = LoadString(id);
    if (!text.empty()) {
        ui_->ShowWait(text);
    }
}

void CInstaller::ShowWaitText(const std::string& text) {
    if (ui_ != nullptr) {
        ui_->ShowWait(text);
    }
}

void CInstaller::CloseWaitMessage() {
    if (ui_ != nullptr) {
        ui_->CloseWait();
    }
}

WindowHandle CInstaller::GetWindowHandle() {
    return ui_ ? ui_->GetWindowHandle() : 0;
}

std::string CInstaller::ComPortOption() const {
    std::string value;
    cmdLine.GetOptionValue("com", value);
    return value;
}

std::string CInstaller::ComputerName() const {
    return platform::GetComputerNameDnsFullyQualified().substr(0, kMaxComputerName);
}

bool CInstaller::IsSupportedOS(const KelXmlMessage& element) {
    return loader.IsSupportedOS(element);
}

bool CInstaller::LoadEftposConfig(platform::File& file) {
    // Replacing a set while it runs would delete the action that is executing.
    if (runner.MainSequenceRunning()) {
        Log("EFTPOS configuration ignored: it cannot replace the action lists while they run.\n");
        ReportFailure(1);
        return false;
    }
    return loader.LoadEftposConfig(file);
}

void CInstaller::RecordUndo(const CsdAction& action, const UndoRecord& record) {
    runner.RecordUndo(action, record);
}

void CInstaller::RecordTemporaryFile(const std::string& path) {
    runner.RecordTemporaryFile(path);
}
