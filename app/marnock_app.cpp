// Start-up, the console run and the single-instance lock.
#include "app/marnock_app.h"

#include <cstring>

#include "app/admin_rights.h"
#include "app/command_line.h"
#include "engine/installer.h"
#include "platform/base/command_line_split.h"
#include "platform/base/worker_thread.h"
#include "ui/console_ui.h"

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
    // The rights are checked before the engine is built; whether this is a console run decides
    // only where the check tells and asks.
    CCommandLine commandLine(false);
    commandLine.Parse(platform::GetCommandLine(), 1);
    auto adminRights =
        std::make_unique<CAdminRights>(MakeAdminRightsOwner(commandLine.HasOption("silent")));
    const int rights = adminRights->CheckAdminRights(true);
    if (rights != CAdminRights::kHasRights) {
        exitStatus = rights == CAdminRights::kRanAsOtherUser
                         ? static_cast<int>(adminRights->OtherRunExitCode())
                         : kExitNoAdminRights;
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
    engine.Log("The setup dialog is not part of this build; run with /silent\n");
    std::fputs(
        "The setup dialog is not part of this build yet. Run the program with /silent "
        "for an unattended installation.\n",
        stderr);
    exitStatus = 2;
}
