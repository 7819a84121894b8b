// Start-up, the console run and the single-instance lock.
#include "app/marnock_app.h"

#include <cstring>
#include <string>

#include "app/admin_rights.h"
#include "command_line/command_line.h"
#include "dialogs/gui_application.h"
#include "dialogs/install_dlg.h"
#include "dialogs/win_gui.h"
#include "engine/installer.h"
#include "engine/recovery.h"
#include "platform/base/command_line_split.h"
#include "platform/base/console_signals.h"
#include "platform/base/worker_thread.h"
#include "ui/console_ui.h"
#include "ui/string_table.h"

namespace {

constexpr std::uint32_t kDotEveryMs = 2000;
// How soon an interrupt is noticed while a worker runs.
constexpr std::uint32_t kWaitSliceMs = 100;
constexpr const char* kLockName = "MarnockSingleLock";

}  // namespace

CMarnockApp::CMarnockApp(std::FILE* console) : console_(console) {
    osVersion = platform::GetOsVersion();
    if (osVersion.platformId != platform::kPlatformNt) {
        return;
    }
    // Above version 4 the lock is shared by every session on the machine.
    const std::string name =
        osVersion.major > 4 ? std::string("Global\\") + kLockName : std::string(kLockName);
    lockHandle = platform::NamedLock::Create(name);
}

CMarnockApp::~CMarnockApp() {
    if (lockHandle) {
        for (std::int32_t i = lockCount.load(); i > 0; --i) {
            lockHandle->Release();
        }
    }
}

bool CMarnockApp::TryLock() {
    if (!lockHandle) {
        return true;
    }
    if (lockHandle->TryAcquire() == platform::NamedLock::WaitResult::kTimeout) {
        return false;
    }
    ++lockCount;
    return true;
}

bool CMarnockApp::InitInstance() {
    // The rights are checked before the engine is built; whether this is a console run decides
    // only where the check tells and asks.
    CCommandLine commandLine(false);
    commandLine.Parse(platform::GetCommandLine(), 1);
    auto adminRights = CheckAdminRightsFirst(commandLine.HasOption("silent"), exitStatus);
    if (!adminRights) {
        return false;
    }

    auto engine = std::make_unique<CInstaller>();
    if (engine->IsSilent()) {
        ConsoleRun(*engine);
    } else {
        DialogRun(*engine);
    }
    engine.reset();
    adminRights.reset();
    return false;
}

std::unique_ptr<CAdminRights> CMarnockApp::CheckAdminRightsFirst(bool consoleRun, int& exitStatus) {
    auto adminRights = std::make_unique<CAdminRights>(MakeAdminRightsOwner(consoleRun));
    const int rights = adminRights->CheckAdminRights(true);
    if (rights == CAdminRights::kHasRights) {
        return adminRights;
    }
    exitStatus = rights == CAdminRights::kRanAsOtherUser
                     ? static_cast<int>(adminRights->OtherRunExitCode())
                     : kExitNoAdminRights;
    return nullptr;
}

bool CMarnockApp::LockAndRecover(CMarnockApp& app, CInstaller& engine) {
    if (!app.TryLock()) {
        return false;
    }
    RecoverInterrupted(engine);
    return true;
}

void CMarnockApp::RecoverInterrupted(CInstaller& engine) {
    const RecoveryResult result =
        RecoverInterruptedRuns([&engine](const std::string& line) { engine.WriteLogLine(line); });
    if (result.recovered > 0) {
        std::fprintf(stderr,
                     "Setup undid what an interrupted run had left half done; the installation "
                     "log says what.\n");
    }
    if (result.keptAside > 0) {
        std::fprintf(stderr,
                     "The journal of an interrupted run cannot be read and was kept aside; the "
                     "installation log names it.\n");
    }
    if (result.untrusted > 0) {
        std::fprintf(stderr,
                     "A journal of an interrupted run was not written by this account alone: "
                     "nothing of it was applied, and it was kept aside; the installation log "
                     "names it.\n");
    }
    if (result.refused > 0) {
        std::fprintf(stderr,
                     "Interrupted runs on this system root were not recovered: the root belongs "
                     "to another account, which alone may have them recovered.\n");
    }
}

void CMarnockApp::Print(const char* text) {
    std::fputs(text, console_);
    std::fflush(console_);
}

int RunExitStatusOf(bool succeeded, int failureCode, bool interrupted) {
    if (interrupted) {
        return kExitInterrupted;
    }
    if (succeeded) {
        return kExitSuccess;
    }
    return failureCode > 0 && failureCode < kExitAborted ? failureCode : kExitAborted;
}

void CMarnockApp::WaitWithDots(platform::WorkerThread& worker, CInstaller& engine) {
    std::uint32_t waited = 0;
    bool cancelled = false;
    while (!worker.Wait(kWaitSliceMs)) {
        if (interrupts_ != nullptr && interrupts_->Raised() != 0 && !cancelled) {
            engine.RequestCancel();
            cancelled = true;
        }
        waited += kWaitSliceMs;
        if (waited % kDotEveryMs == 0) {
            Print(".");
        }
    }
}

void CMarnockApp::ConsoleRun(CInstaller& engine) {
    std::setvbuf(console_, nullptr, _IONBF, 0);
    ConsoleUi ui(console_);
    // Two runs on one machine would install over each other and undo each other's work.
    if (!LockAndRecover(*this, engine)) {
        ui.MessageBox(LoadString(306), {}, kMbIconError);
        Print("\n");
        exitStatus = kExitLocked;
        return;
    }
    platform::InterruptWatch interrupts;
    interrupts_ = &interrupts;
    engine.SetUi(&ui);

    auto configWorker = engine.StartConfigWorker();
    WaitWithDots(*configWorker, engine);
    configWorker.reset();
    // Without a configuration there is nothing to install: going on would end in an
    // installation of nothing that reports success.
    if (engine.ConfigLoaded() && interrupts.Raised() == 0) {
        Print("success");
        auto installWorker = engine.StartInstallWorker();
        WaitWithDots(*installWorker, engine);
        installWorker.reset();
        if (engine.RunSucceeded() && interrupts.Raised() == 0) {
            Print("installed");
        }
    }
    exitStatus = RunExitStatusOf(engine.ConfigLoaded() && engine.RunSucceeded(),
                                 engine.Completion().FailureCode(), interrupts.Raised() != 0);
    engine.SetUi(nullptr);
    interrupts_ = nullptr;
}

void CMarnockApp::DialogRun(CInstaller& engine) {
    std::string why;
    if (!GuiApplication::DisplayAvailable(&why)) {
        engine.Log("The setup dialog cannot be shown: %s\n", why.c_str());
        std::fprintf(stderr,
                     "The setup dialog cannot be shown (%s). Run the program on a desktop, "
                     "or with /silent for an unattended installation.\n",
                     why.c_str());
        exitStatus = kExitNoDialog;
        return;
    }
    GuiApplication application;
    {
        CInstallDlg dialog(engine, [this, &engine] { return LockAndRecover(*this, engine); });
        WinGui gui(dialog, engine);
        engine.SetUi(&gui);
        dialog.exec();
        // The user may end the dialog while a worker still reports or shows its last message:
        // the worker needs the dialog and its front end until it ends.
        dialog.WaitForWorkers();
        engine.SetUi(nullptr);
    }
    // Closed before anything ran: the failure code of the configuration, if any; otherwise
    // the run's own result, as for a console run.
    exitStatus = engine.MainWorkerRan() ? RunExitStatusOf(engine.RunSucceeded(),
                                                          engine.Completion().FailureCode(), false)
                                        : engine.Completion().FailureCode();
}
