// The installer engine: the installation log and failure record, the variables, the front end,
// the workers and the completion record; the host the actions see. What it learns from the
// configurations is the configuration loader's, the running of the lists and the journal are
// the sequence runner's; the engine composes the two.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "command_line/command_line.h"
#include "engine/config_loader.h"
#include "engine/engine_host.h"
#include "engine/install_complete.h"
#include "engine/sequence_runner.h"
#include "engine/variable_map.h"
#include "host/terminal_config_host.h"
#include "platform/base/worker_thread.h"
#include "platform/files/file.h"
#include "ui/ui_interface.h"

class KelXmlMessage;

// What the engine learns of its own process: the command line and the program's full path.
struct ProcessIdentity {
    std::string commandLine;
    std::string modulePath;
};
ProcessIdentity CurrentProcess();

// Worker modes.
enum WorkerMode : std::uint32_t { kWorkerConfig = 0, kWorkerInstall = 1, kWorkerRemove = 2 };

class CInstaller : public IEngineHost, public ITerminalConfigHost {
public:
    explicit CInstaller(const ProcessIdentity& process = CurrentProcess());
    CInstaller(const CInstaller&) = delete;
    CInstaller& operator=(const CInstaller&) = delete;
    ~CInstaller() override;

    // Installation log and failure record.
    void ReportFailure(int code) override;
    void LogWide(const wchar_t* format, ...) override;
    __attribute__((format(printf, 2, 3))) void Log(const char* format, ...) override;
    void LogId(int id, std::initializer_list<std::string_view> inserts = {}) override;
    // Writes one line as it stands.
    void WriteLogLine(std::string_view text) override;
    const std::string& LogPath() const { return logPath; }
    // The texts of the last ten log lines, oldest first.
    std::deque<std::string> RecentLines() const;

    // Variables.
    void SetVariable(std::string_view name, std::string value) override;
    std::string Expand(std::string_view text) const override;
    std::string ExpansionFailure() const override;
    void ClearExpansionFailure() override;
    std::string DumpVariables() const override;

    // Talking to the user.
    void SetUi(UIInterface* ui) { ui_ = ui; }
    UIInterface* Ui() const override { return ui_; }
    int ShowMessage(const std::string& text, unsigned flags) override;
    int ShowMessageId(int id, unsigned flags) override;
    std::unique_ptr<MessageBoxResponse> Ask(const std::string& text) override;
    std::unique_ptr<MessageBoxResponse> AskSearchAgain() override;
    std::unique_ptr<MessageBoxResponse> AskRetry(const std::string& text) override;
    void ShowWaitMessage(int id) override;
    void ShowWaitText(const std::string& text) override;
    void CloseWaitMessage() override;
    WindowHandle GetWindowHandle() override;

    // Command-line queries.
    bool IsSilent() const override { return cmdLine.HasOption("silent"); }
    std::string ComPortOption() const override;
    bool NoPinpadSearch() const override { return cmdLine.HasOption("noppsearch"); }

    bool IsRemoving() const override { return removing; }
    bool IsBusy() const { return busy; }
    std::string ComputerName() const;
    // Whether the running Windows version lies within the element's supported range.
    bool IsSupportedOS(const KelXmlMessage& element) override;
    // Loads the Install and Remove lists of a terminal's configuration file, read from the open
    // file; refused while those lists run.
    bool LoadEftposConfig(platform::File& file) override;
    ITerminalConfigHost& TerminalConfig() override { return *this; }
    void RecordUndo(const CsdAction& action, const UndoRecord& record) override;
    void RecordTemporaryFile(const std::string& path) override;

    // The dialog holds a running sequence while it asks whether to cancel.
    void PauseActions() { runner.PauseActions(); }
    void ResumeActions() { runner.ResumeActions(); }
    void RequestCancel() { runner.RequestCancel(); }

    // Workers: each starts a thread running the mode's work at once.
    std::unique_ptr<platform::WorkerThread> StartConfigWorker();
    std::unique_ptr<platform::WorkerThread> StartInstallWorker();
    std::unique_ptr<platform::WorkerThread> StartRemoveWorker();
    std::uint32_t WorkerMain(std::uint32_t mode);
    // Whether the last configuration run loaded a setup configuration.
    bool ConfigLoaded() const { return configLoaded; }
    // Whether the last installation, re-installation or removal succeeded: the sequence's own
    // result, whatever failure code was recorded on the way.
    bool RunSucceeded() const { return runSucceeded; }
    // Whether an installation, re-installation or removal worker ran at all.
    bool MainWorkerRan() const { return mainWorkerRan; }
    bool Installed() const { return loader.Installed(); }
    const std::string& ProductName() const { return loader.ProductName(); }

    const CInstallComplete& Completion() const { return completion; }
    CInstallComplete& Completion() { return completion; }

    // The engine's parts: what the configurations said, and the running of the lists.
    CConfigLoader& Loader() { return loader; }
    CSequenceRunner& Runner() { return runner; }

private:
    const CCommandLine& CommandLine() const override { return cmdLine; }
    void WithVariables(const VariablesUse& use) const override;

    void ConfigWorker();
    void InstallWorker();
    void RemoveWorker();
    void GenerateDiagnostics();
    std::unique_ptr<platform::WorkerThread> StartWorker(std::uint32_t mode);
    void SetFolderVariables();
    void OpenLog();

    platform::File logFile;
    CInstallComplete completion;
    mutable std::mutex logLock;
    std::deque<std::string> recentLines;
    VariableMap variables;
    // Held while the variables change, and while the journal reads them.
    mutable std::mutex variablesLock;
    std::uint64_t variablesVersion = 0;
    // The first expansion that overflowed since the current action began, as its log line.
    mutable std::mutex expansionLock;
    mutable std::string expansionFailure;
    CCommandLine cmdLine{false};
    std::string logPath;
    std::atomic<bool> removing = false;
    std::atomic<bool> busy = false;
    bool configLoaded = false;
    std::atomic<bool> runSucceeded = false;
    // An installation or removal worker ran: the installation folder is this run's to tidy.
    std::atomic<bool> mainWorkerRan = false;
    UIInterface* ui_ = nullptr;
    // The runner runs the loader's sets: the loader comes first.
    CConfigLoader loader{*this};
    CSequenceRunner runner;
};
