// marnock-console-remove: removes the installed product without the dialog. The setup program's
// own console run never removes, so that an unattended run cannot take a product away by
// accident; this separate program does it when asked to, with the same engine and lists.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/admin_rights.h"
#include "app/marnock_app.h"
#include "engine/installer.h"
#include "platform/base/console_signals.h"
#include "platform/base/sysroot.h"
#include "platform/base/worker_thread.h"
#include "ui/console_ui.h"
#include "ui/string_table.h"

namespace {

constexpr const char* kUsage =
    "Usage: marnock-console-remove [/log:PATH] [/initconfig:NAME] [/serverurl:HOST]\n"
    "                              [/modulesuffixname:SUFFIX] [/com:N] [/noppsearch]\n"
    "\n"
    "Removes the installed EFTPOS payment software without the dialog: loads the setup\n"
    "configuration as the setup program does, then runs the product's removal list, sends the\n"
    "completion report and prints the outcome. The options mean what they mean for\n"
    "marnock-setup. Exit status: 0 after a removal (or when nothing is installed), else as\n"
    "marnock-setup's console run: the failure code of the run (1-29), 30 when it failed\n"
    "without one, 31 when SIGINT, SIGTERM or SIGHUP cancelled it, 32 when another run holds\n"
    "the single-instance lock, 77 without administrative rights (when no administrator's\n"
    "account was given on the terminal; with one, the program runs again under it and its\n"
    "status is handed back).\n";

// Runs one worker of the engine to its end; an interrupt asks the engine to cancel.
void RunWorker(CInstaller& engine, std::uint32_t mode, const platform::InterruptWatch& interrupts) {
    auto worker =
        platform::WorkerThread::Start([&engine, mode] { return engine.WorkerMain(mode); });
    bool cancelled = false;
    while (!worker->Wait(100)) {
        if (interrupts.Raised() != 0 && !cancelled) {
            engine.RequestCancel();
            cancelled = true;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "/?") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("marnock-console-remove " MARNOCK_VERSION "\n", stdout);
            return 0;
        }
    }
    platform::KeepRunningOnWriteErrors();
    std::string error;
    if (!platform::EnsureSysroot(&error)) {
        std::fprintf(stderr,
                     "marnock-console-remove: the system root \"%s\" cannot be set up: %s\n",
                     platform::SysrootDir().c_str(), error.c_str());
        return 1;
    }
    // A removal changes the machine as much as an installation does: without rights nothing
    // is built, locked, logged or reported.
    int exitStatus = 0;
    const auto adminRights = CMarnockApp::CheckAdminRightsFirst(true, exitStatus);
    if (!adminRights) {
        return exitStatus;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    CMarnockApp app;
    ConsoleUi ui;
    if (!app.TryLock()) {
        ui.MessageBox(LoadString(306), {}, kMbIconError);
        std::fputs("\n", stdout);
        return kExitLocked;
    }
    platform::InterruptWatch interrupts;
    CInstaller engine;
    CMarnockApp::RecoverInterrupted(engine);
    engine.SetUi(&ui);
    RunWorker(engine, kWorkerConfig, interrupts);
    if (!engine.ConfigLoaded() || interrupts.Raised() != 0) {
        engine.SetUi(nullptr);
        return RunExitStatusOf(false, engine.Completion().FailureCode(), interrupts.Raised() != 0);
    }
    if (!engine.Installed()) {
        std::fputs("The product is not installed: there is nothing to remove.\n", stdout);
        engine.SetUi(nullptr);
        return 0;
    }
    RunWorker(engine, kWorkerRemove, interrupts);
    std::fputs("\n", stdout);
    engine.SetUi(nullptr);
    return RunExitStatusOf(engine.RunSucceeded(), engine.Completion().FailureCode(),
                           interrupts.Raised() != 0);
}
