// The installer engine: command line, variables, product facts, action sets, installation log,
// completion record, and the services the actions use.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action_set.h"
#include "command_line/command_line.h"
#include "engine/install_complete.h"
#include "engine/journal.h"
#include "engine/variable_map.h"
#include "host/action_host.h"
#include "platform/base/event.h"
#include "platform/base/worker_thread.h"
#include "platform/files/file.h"
#include "platform/registry/computer.h"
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

// Results of loading a configuration.
enum ConfigResult : int {
    kConfigOk = 0,
    kConfigUnsupportedVersion = 1,
    kConfigUnsupportedOs = 2,
    kConfigListFailed = 3,
    kConfigNoLocalFile = 3,
    kConfigUnreadable = 4,
    kConfigDownloadFailed = 5,
};

class CInstaller : public IActionHost {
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
    void WriteLogLine(std::string_view text);

    // Variables.
    void SetVariable(std::string_view name, std::string value) override;
    std::string Expand(std::string_view text) const override;
    std::string ExpansionFailure() const override;
    void ClearExpansionFailure() override;
    std::string DumpVariables() const;

    // Talking to the user.
    void SetUi(UIInterface* ui) { ui_ = ui; }
    UIInterface* Ui() const override { return ui_; }
    int ShowMessage(const std::string& text, unsigned flags) override;
    int ShowMessageId(int id, unsigned flags) override;
    std::unique_ptr<MessageBoxResponse> Ask(const std::string& text) override;
    std::unique_ptr<MessageBoxResponse> AskSearchAgain() override;
    std::unique_ptr<MessageBoxResponse> AskRetry(const std::string& text) override;
    void ShowWaitMessage(int id) override;
    void ShowWaitText(const std::string& text);
    void CloseWaitMessage() override;
    WindowHandle GetWindowHandle() override;

    // Command-line queries.
    bool IsSilent() const override { return cmdLine.HasOption("silent"); }
    std::string ComPortOption() const override;
    bool NoPinpadSearch() const override { return cmdLine.HasOption("noppsearch"); }
    const CCommandLine& CommandLine() const { return cmdLine; }

    bool IsRemoving() const override { return removing; }
    bool IsBusy() const { return busy; }
    std::string ComputerName() const;
    // Whether the running Windows version lies within the element's supported range.
    bool IsSupportedOS(const KelXmlMessage& element) override;
    // Loads the Install and Remove lists of a terminal's configuration file, read from the
    // open file; refused while those lists run.
    bool LoadEftposConfig(platform::File& file) override;
    void RecordUndo(const CsdAction& action, const UndoRecord& record) override;
    void RecordTemporaryFile(const std::string& path) override;
    // The run's journal, written ahead of every change the actions make.
    const RunJournal& Journal() const { return journal; }

    // Setup configuration.
    using ConfigParser = int (CInstaller::*)(const KelXmlMessage& document);
    bool BuildConfigUrl(std::string& url, const std::string& name, bool useProgramName);
    int DownloadConfig(const std::string& url, ConfigParser parser);
    int LoadConfigFile(const std::string& path, ConfigParser parser);
    int ReadConfig(platform::File& file, ConfigParser parser);
    int ParseSetupConfig(const KelXmlMessage& document);
    int ParseEftposConfig(const KelXmlMessage& document);
    bool IsProductInstalled(const std::string& key);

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
    bool Installed() const { return installed; }
    const std::string& InstallDir() const { return installDir; }
    const std::string& ProductName() const { return productName; }
    ActionSet& InitSet() { return initSet; }
    ActionSet& InstallSet() { return installSet; }
    ActionSet& RemoveSet() { return removeSet; }

    const CInstallComplete& Completion() const { return completion; }
    CInstallComplete& Completion() { return completion; }
    const std::string& LogPath() const { return logPath; }
    const std::string& SetupName() const { return setupName; }
    const std::string& ConfigName() const { return configName; }
    bool NamedMode() const { return namedMode; }
    // The texts of the last ten log lines, oldest first.
    std::deque<std::string> RecentLines() const;

private:
    void ConfigWorker();
    void InstallWorker();
    void RemoveWorker();
    bool RunMain(const std::vector<CsdAction*>& list, int completedId);
    bool OperatingSystemSupported(const KelXmlMessage& requirement) const;
    void GenerateDiagnostics();
    std::unique_ptr<platform::WorkerThread> StartWorker(std::uint32_t mode);
    void SetFolderVariables();
    void OpenLog();
    // The journal's number for the action; the first call writes the action (and the variables
    // when they changed) to the journal. Called with journalLock held.
    int JournalIdOf(const CsdAction& action);
    void JournalBegin(const CsdAction& action);
    void JournalRolledBack(const CsdAction& action);
    // Says once in the log that the journal could not be written.
    void NoteJournalFailure();

    platform::File logFile;
    RunJournal journal;
    std::mutex journalLock;
    int lastJournalId = 0;
    std::uint64_t variablesVersion = 0;
    std::uint64_t journaledVariablesVersion = ~std::uint64_t{0};
    bool journalFailureNoted = false;
    CInstallComplete completion;
    mutable std::mutex logLock;
    std::deque<std::string> recentLines;
    ActionSet initSet;
    ActionSet installSet;
    ActionSet removeSet;
    VariableMap variables;
    // The first expansion that overflowed since the current action began, as its log line.
    mutable std::mutex expansionLock;
    mutable std::string expansionFailure;
    CCommandLine cmdLine{false};
    platform::Event pauseGate{true, true};
    platform::Event cancelEvent{true, false};
    std::string configPath;
    bool configDownloaded = false;
    std::string productName;
    std::string productVersion;
    std::string productKey;
    std::string installDir;
    std::string configName;
    std::string setupName = "setup";
    std::string logPath;
    std::string productSourceHost;
    std::string productSourcePath;
    std::string productSourceLocation;
    bool namedMode = false;
    bool installed = false;
    std::atomic<bool> removing = false;
    std::atomic<bool> busy = false;
    bool configLoaded = false;
    std::atomic<bool> runSucceeded = false;
    // An installation or removal worker ran: the installation folder is this run's to tidy.
    std::atomic<bool> mainWorkerRan = false;
    // The install, re-install or removal list is running (not the init list).
    std::atomic<bool> mainSequenceRunning = false;
    platform::OsVersion osVersion = platform::GetOsVersion();
    UIInterface* ui_ = nullptr;
};
