// Start-up, the console run and the single-instance lock.
#include "app/marnock_app.h"

#include <cstring>
#include <string>

#include "engine/installer.h"
#include "platform/base/worker_thread.h"
#include "ui/console_ui.h"
#include "ui/dialogs/gui_application.h"
#include "ui/dialogs/install_dlg.h"
#include "ui/dialogs/win_gui.h"

namespace {

constexpr std::uint32_t kWaitSliceMs = 2000;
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
    auto engine = std::make_unique<CInstaller>();
    if (engine->IsSilent()) {
        ConsoleRun(*engine);
    } else {
        DialogRun(*engine);
    }
    engine.reset();
    return false;
}

void CMarnockApp::Print(const char* text) {
    std::fputs(text, console_);
    std::fflush(console_);
}

void CMarnockApp::WaitWithDots(platform::WorkerThread& worker) {
    while (!worker.Wait(kWaitSliceMs)) {
        Print(".");
    }
}

void CMarnockApp::ConsoleRun(CInstaller& engine) {
    std::setvbuf(console_, nullptr, _IONBF, 0);
    ConsoleUi ui(console_);
    engine.SetUi(&ui);

    auto configWorker = engine.StartConfigWorker();
    WaitWithDots(*configWorker);
    configWorker.reset();
    // Without a configuration there is nothing to install: going on would end in an
    // installation of nothing that reports success.
    if (engine.ConfigLoaded()) {
        Print("success");
        auto installWorker = engine.StartInstallWorker();
        WaitWithDots(*installWorker);
        installWorker.reset();
        if (engine.Completion().FailureCode() == 0) {
            Print("installed");
        }
    }
    exitStatus = engine.Completion().FailureCode();
    engine.SetUi(nullptr);
}

void CMarnockApp::DialogRun(CInstaller& engine) {
    std::string why;
    if (!GuiApplication::DisplayAvailable(&why)) {
        engine.Log("The setup dialog cannot be shown: %s\n", why.c_str());
        std::fprintf(stderr,
                     "The setup dialog cannot be shown (%s). Run the program on a desktop, "
                     "or with /silent for an unattended installation.\n",
                     why.c_str());
        exitStatus = 2;
        return;
    }
    GuiApplication application;
    {
        CInstallDlg dialog(engine, [this] { return TryLock(); });
        WinGui gui(dialog, engine);
        engine.SetUi(&gui);
        dialog.exec();
        // The user may end the dialog while a worker still reports or shows its last message:
        // the worker needs the dialog and its front end until it ends.
        dialog.WaitForWorkers();
        engine.SetUi(nullptr);
    }
    exitStatus = engine.Completion().FailureCode();
}
