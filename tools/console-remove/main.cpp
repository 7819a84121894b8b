// marnock-console-remove: removes the installed product without the dialog. The setup program's
// own console run never removes, so that an unattended run cannot take a product away by
// accident; this separate program does it when asked to, with the same engine and lists.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/installer.h"
#include "platform/base/sysroot.h"
#include "platform/base/worker_thread.h"
#include "ui/console_ui.h"

namespace {

constexpr const char* kUsage =
    "Usage: marnock-console-remove [/log:PATH] [/initconfig:NAME] [/serverurl:HOST]\n"
    "                              [/modulesuffixname:SUFFIX] [/com:N] [/noppsearch]\n"
    "\n"
    "Removes the installed EFTPOS payment software without the dialog: loads the setup\n"
    "configuration as the setup program does, then runs the product's removal list, sends the\n"
    "completion report and prints the outcome. The options mean what they mean for\n"
    "marnock-setup. Exit status: 0 after a removal, else the failure code of the run.\n";

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "/?") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    std::string error;
    if (!platform::EnsureSysroot(&error)) {
        std::fprintf(stderr,
                     "marnock-console-remove: the system root \"%s\" cannot be set up: %s\n",
                     platform::SysrootDir().c_str(), error.c_str());
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    CInstaller engine;
    ConsoleUi ui;
    engine.SetUi(&ui);
    platform::WorkerThread::Start([&engine] {
        return engine.WorkerMain(kWorkerConfig);
    })->Wait(platform::kInfinite);
    if (!engine.ConfigLoaded()) {
        engine.SetUi(nullptr);
        return engine.Completion().FailureCode();
    }
    if (!engine.Installed()) {
        std::fputs("The product is not installed: there is nothing to remove.\n", stdout);
        engine.SetUi(nullptr);
        return 0;
    }
    platform::WorkerThread::Start([&engine] {
        return engine.WorkerMain(kWorkerRemove);
    })->Wait(platform::kInfinite);
    std::fputs("\n", stdout);
    engine.SetUi(nullptr);
    return engine.Completion().FailureCode();
}
