// The engine's worker threads, one at a time: the configuration worker loads the setup
// configuration, the installation and removal workers run their sequences and report.
#include <chrono>
#include <string>
#include <thread>

#include "engine/installer.h"
#include "platform/files/file_helpers.h"
#include "ui/string_table.h"

// The lambda captures this, so the engine has to stay alive until the returned thread has finished
// WorkerMain.
std::unique_ptr<platform::WorkerThread> CInstaller::StartWorker(std::uint32_t mode) {
    return platform::WorkerThread::Start([this, mode] { return WorkerMain(mode); });
}

std::unique_ptr<platform::WorkerThread> CInstaller::StartConfigWorker() {
    return StartWorker(kWorkerConfig);
}

std::unique_ptr<platform::WorkerThread> CInstaller::StartInstallWorker() {
    return StartWorker(kWorkerInstall);
}

std::unique_ptr<platform::WorkerThread> CInstaller::StartRemoveWorker() {
    return StartWorker(kWorkerRemove);
}

// Returns the mode it was given, also for an unknown mode, which is only written to the log.
std::uint32_t CInstaller::WorkerMain(std::uint32_t mode) {
    switch (mode) {
        case kWorkerConfig:
            ConfigWorker();
            break;
        case kWorkerInstall:
            InstallWorker();
            break;
        case kWorkerRemove:
            RemoveWorker();
            break;
        default:
            Log("Unknown worker mode %u\n", mode);
            break;
    }
    return mode;
}

// busy is set only after the short pause and is cleared on both exits; configLoaded turns true
// only once the setup configuration has loaded and any name prompt is over.
void CInstaller::ConfigWorker() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    busy = true;
    configLoaded = false;

    const int result = loader.LoadSetupConfig();
    CloseWaitMessage();

    // An unsupported system shows message 308 and records failure code 3; any other failed load
    // shows 309 and records 4.
    if (result != kConfigOk) {
        if (result == kConfigUnsupportedOs) {
            ShowMessageId(308, kMbIconError);
            ReportFailure(3);
        } else {
            ShowMessageId(309, kMbIconError);
            ReportFailure(4);
        }
        if (ui_ != nullptr) {
            ui_->Finish();
        }
        busy = false;
        return;
    }

    // Only in named mode with a front end: a refused prompt keeps the loader's name, and an
    // accepted one is stored as typed, then replaced by its escaped form when it is not empty.
    if (loader.NamedMode() && ui_ != nullptr) {
        std::string name = loader.ConfigName();
        if (ui_->PromptConfigName(name)) {
            loader.SetConfigName(name);
            if (!name.empty()) {
                std::string title;
                ui_->GetTitle(title);
                if (!title.empty()) {
                    title += " - ";
                }
                ui_->SetTitle(title + name);
                std::string escaped;
                // Only spaces are escaped: "Shop 12" becomes "Shop%2012", which the loader and the
                // name variable both get.
                for (const char c : name) {
                    escaped += c == ' ' ? std::string("%20") : std::string(1, c);
                }
                loader.SetConfigName(escaped);
                SetVariable("name", escaped);
            }
        }
    }
    configLoaded = true;
    busy = false;
}

void CInstaller::InstallWorker() {
    busy = true;
    mainWorkerRan = true;
    removing = false;
    // The front end may change the folder; the chosen folder then goes to the loader, the runner's
    // folder to tidy and the InstallDir variable alike.
    std::string installDir = loader.InstallDir();
    if (ui_ != nullptr) {
        ui_->GetInstallDir(installDir);
        loader.SetInstallDir(installDir);
    }
    // Made now; it goes again at the end when nothing was put into it, after a crash too.
    runner.FolderToTidy(installDir);
    platform::CreateFolderPath(installDir);
    SetVariable("InstallDir", installDir);
    completion.SetAction(loader.Installed() ? "reinstall" : "install");
    // The action word and the sequence both follow Installed(), so "reinstall" goes with
    // RunReinstall and "install" with RunInstall.
    const bool ok = loader.Installed() ? runner.RunReinstall() : runner.RunInstall();
    // busy is cleared as soon as the sequence returns, before the report is posted and the result
    // shown.
    runSucceeded = ok;
    busy = false;

    ShowWaitMessage(208);
    completion.Report(*this, ok);
    CloseWaitMessage();
    std::string text;
    if (ok) {
        text = FormatMessageId(310, {loader.ProductName()});
    } else {
        // Diagnostics are gathered only for a failure the user did not cancel.
        if (!runner.CancelRequested()) {
            GenerateDiagnostics();
        }
        text = FormatMessageId(321, {loader.ProductName()});
    }
    ShowMessage(text, 0);
    if (ui_ != nullptr) {
        ui_->Finish();
    }
}

// Runs like InstallWorker but creates no folder; removing is set before the sequence starts, so
// IsRemoving() answers true for all of it.
void CInstaller::RemoveWorker() {
    busy = true;
    mainWorkerRan = true;
    removing = true;
    std::string installDir = loader.InstallDir();
    if (ui_ != nullptr) {
        ui_->GetInstallDir(installDir);
        loader.SetInstallDir(installDir);
    }
    runner.FolderToTidy(installDir);
    SetVariable("InstallDir", installDir);
    completion.SetAction("remove");
    const bool ok = runner.RunRemove();
    runSucceeded = ok;
    busy = false;

    ShowWaitMessage(208);
    completion.Report(*this, ok);
    CloseWaitMessage();
    // Message 312 follows success and 322 failure; a failed removal gathers no diagnostics.
    ShowMessage(FormatMessageId(ok ? 312 : 322, {loader.ProductName()}), 0);
    if (ui_ != nullptr) {
        ui_->Finish();
    }
}
