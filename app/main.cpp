// Entry point of the setup program.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/marnock_app.h"
#include "platform/base/console_signals.h"
#include "platform/base/sysroot.h"

namespace {

// Printed to standard output before anything else runs, so help works even where the system root
// cannot be set up; MARNOCK_SYSROOT is read by the platform layer when EnsureSysroot runs, not
// here.
constexpr const char* kUsage =
    "Usage: marnock-setup [/silent] [/log:PATH] [/initconfig:NAME] [/namedconfig:NAME]\n"
    "                     [/serverurl:HOST] [/modulesuffixname:SUFFIX] [/remove] [/com:N]\n"
    "                     [/noppsearch]\n"
    "\n"
    "Installs, re-installs or removes the EFTPOS payment software. Options start with / or -\n"
    "and take their value after : or =.\n"
    "\n"
    "  /silent                  unattended console run: load the configuration, then install\n"
    "                           (or re-install when the product is installed)\n"
    "  /log:PATH                installation log (default: the temporary folder, named after\n"
    "                           the program with .txt)\n"
    "  /initconfig:NAME         name of the setup configuration to download (default: setup)\n"
    "  /namedconfig:NAME        configuration name of the named-configuration mode\n"
    "  /serverurl:HOST          host of the setup web service\n"
    "  /modulesuffixname:SUFFIX product suffix of the download addresses\n"
    "  /remove                  offer only removal when the product is installed\n"
    "  /com:N                   search for the pinpad on COM port N only\n"
    "  /noppsearch              no pinpad search\n"
    "\n"
    "The Windows environment lives in the system root named by MARNOCK_SYSROOT\n"
    "(default /var/lib/marnock/sysroot for root, ~/.local/share/marnock/sysroot otherwise).\n";

// Any argument after the program name counts, so "/silent --help" still prints the usage; the
// match is exact, so "--HELP" or "/help" does not ask for help.
bool WantsHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "/?") == 0 ||
            std::strcmp(argv[i], "-h") == 0) {
            return true;
        }
    }
    return false;
}

// Only the exact "--version"; because main asks for help first, a command line with both prints
// the usage.
bool WantsVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Help and version end with status 0 before the system root is touched; a root that cannot be set
// up ends with status 1, the value of kExitSetupFailed, before the application object is built.
int main(int argc, char** argv) {
    if (WantsHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (WantsVersion(argc, argv)) {
        std::fputs("marnock-setup " MARNOCK_VERSION "\n", stdout);
        return 0;
    }
    platform::KeepRunningOnWriteErrors();
    std::string error;
    // SysrootDir still names the root when setting it up failed, so the message says which folder
    // it was.
    if (!platform::EnsureSysroot(&error)) {
        std::fprintf(stderr, "marnock-setup: the system root \"%s\" cannot be set up: %s\n",
                     platform::SysrootDir().c_str(), error.c_str());
        return 1;
    }
    // InitInstance returns false on every path, so its result is not used: the process ends with
    // the status the run stored, such as 0, a recorded failure code, 2, 30, 31, 32, 77, or the
    // exit code of a run under another account.
    CMarnockApp app;
    app.InitInstance();
    return app.ExitStatus();
}
