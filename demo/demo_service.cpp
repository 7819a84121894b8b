// The demonstration product's service program: installs and removes its own service, and runs
// as that service until it is asked to stop. Built a second time as a service that ignores
// every request to stop (DEMO_STUBBORN).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/processes/module_file.h"
#include "platform/processes/process.h"
#include "platform/services/service_control.h"
#include "platform/services/service_program.h"
#ifndef _WIN32
#include "platform/services/stop_requests.h"
#endif

namespace {

#ifdef DEMO_STUBBORN
constexpr bool kStubborn = true;
constexpr const char* kProgram = "demo-stubborn-service";
#else
constexpr bool kStubborn = false;
constexpr const char* kProgram = "demo-service";
#endif

// The two builds have different default names, so both can be installed without --name and not
// collide.
constexpr const char* kDefaultName = kStubborn ? "MarnockDemoStubborn" : "MarnockDemo";

// The format takes the program name three times, then the default service name, then, for the
// stubborn build only, a clause about the requests it ignores.
void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: %s install [--name NAME] [--display TEXT] [--account ACCOUNT]\n"
                 "                  [--start auto|demand|disabled] [--crash-on-start]\n"
                 "                  [--stop-delay MS] [--skip-register] [--hang]\n"
                 "       %s remove [--name NAME]\n"
                 "       %s run [--crash-on-start] [--stop-delay MS]\n"
                 "\n"
                 "The demonstration product's service program (on Linux, on the system root\n"
                 "of $MARNOCK_SYSROOT or the default one).\n"
                 "\n"
                 "  install  registers the service NAME (default %s) with this program as its\n"
                 "           binary path, run under ACCOUNT (default LocalSystem); its display\n"
                 "           name is TEXT, by default the program's own, followed by the NAME\n"
                 "           in brackets when that is not the default (display names are\n"
                 "           unique, as service names are)\n"
                 "           --crash-on-start  the service ends abnormally as soon as it starts\n"
                 "           --stop-delay MS   the service takes that long to stop\n"
                 "           --skip-register   end without registering anything\n"
                 "           --hang            wait without registering anything until ended\n"
                 "  remove   deletes the service NAME\n"
                 "  run      what the service manager starts (also with no command): report\n"
                 "           running and wait for a stop request (the stop control; SIGTERM\n"
                 "           on Linux)%s\n",
                 kProgram, kProgram, kProgram, kDefaultName,
                 kStubborn
                     ? ", which this program\n           ignores, as it ignores SIGINT and SIGQUIT"
                     : "");
}

// Filled by ParseOptions whatever the command: install reads every field, run only crashOnStart
// and stopDelayMs, remove only the name.
struct Options {
    std::string name = kDefaultName;
    std::string display;  // empty: the default of the name (DisplayNameOf)
    // Empty is passed to CreateService as it stands.
    std::string account;
    std::uint32_t start = platform::kServiceDemandStart;
    bool crashOnStart = false;
    // Kept as the text given, so install copies it unchanged into the service's command line; Run
    // converts it with strtoul, where text that is not a number gives 0 and no delay.
    std::string stopDelayMs;
    bool skipRegister = false;
    bool hang = false;
};

// The display name of a service installed without one: display names are unique on the
// machine, so a service of another name gets another one.
std::string DisplayNameOf(const std::string& name) {
    // The name "Extra" gives "Marnock demonstration service (Extra)"; the default name gets no
    // suffix.
    std::string display = kStubborn ? "Marnock demonstration service (ignores stop requests)"
                                    : "Marnock demonstration service";
    if (name != kDefaultName) {
        display += " (" + name + ")";
    }
    return display;
}

bool ParseOptions(const std::vector<std::string>& args, Options& options) {
    // Starts at 1, past the command word. An unknown argument, an option without its value or an
    // unknown --start value fails, which main turns into usage and exit 2; a repeated option keeps
    // its last value, and every option is accepted with every command.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--name" && hasValue) {
            options.name = args[++i];
        } else if (arg == "--display" && hasValue) {
            options.display = args[++i];
        } else if (arg == "--account" && hasValue) {
            options.account = args[++i];
        } else if (arg == "--start" && hasValue) {
            const std::string start = args[++i];
            if (start == "auto") {
                options.start = platform::kServiceAutoStart;
            } else if (start == "demand") {
                options.start = platform::kServiceDemandStart;
            } else if (start == "disabled") {
                options.start = platform::kServiceDisabled;
            } else {
                return false;
            }
        } else if (arg == "--stop-delay" && hasValue) {
            options.stopDelayMs = args[++i];
        } else if (arg == "--crash-on-start") {
            options.crashOnStart = true;
        } else if (arg == "--skip-register") {
            options.skipRegister = true;
        } else if (arg == "--hang") {
            options.hang = true;
        } else {
            return false;
        }
    }
    return true;
}

// SystemErrorText reads the last error, so Fail must be called straight after the failing call,
// with nothing in between that could change it.
int Fail(const char* what, const std::string& name) {
    std::fprintf(stderr, "%s: %s \"%s\": %s\n", kProgram, what, name.c_str(),
                 platform::SystemErrorText().c_str());
    return 1;
}

int Install(const Options& options) {
    // --hang is checked before --skip-register, so it wins when both are given.
    if (options.hang) {
#ifdef _WIN32
        // Ended from outside (TerminateProcess) only.
        std::printf("%s: installing nothing, waiting to be ended\n", kProgram);
        std::fflush(stdout);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
#else
        // Held back (or, by the stubborn program, ignored) from the start, so that a request
        // that comes at once is not lost.
        platform::StopRequests stops(kStubborn);
        std::printf("%s: installing nothing, waiting to be ended\n", kProgram);
        std::fflush(stdout);
        // Once Wait returns, the run ends with 1, as nothing was installed.
        stops.Wait();
        return 1;
#endif
    }
    if (options.skipRegister) {
        std::printf("%s: installing nothing\n", kProgram);
        // Nothing is registered and the service manager is never contacted.
        return 0;
    }
    // The binary path is this program as Windows would name it; with arguments it is quoted.
    std::string imagePath = platform::GetModuleFileName();
    std::string runArguments;
    if (options.crashOnStart) {
        runArguments += " --crash-on-start";
    }
    if (!options.stopDelayMs.empty()) {
        runArguments += " --stop-delay " + options.stopDelayMs;
    }
    if (!runArguments.empty()) {
        // With --crash-on-start and --stop-delay 500 the binary path becomes "\"PATH\" run
        // --crash-on-start --stop-delay 500"; with neither it is the bare path, so the manager
        // starts the program with no arguments, which main also sends to Run.
        imagePath = "\"" + imagePath + "\" run" + runArguments;
    }
    platform::ServiceManager scm;
    platform::ServiceHandle service;
    // Reaching the manager and creating the service fail with different messages, each with the
    // system's error text.
    if (!scm.Open()) {
        return Fail("cannot reach the service manager for", options.name);
    }
    const std::string display =
        options.display.empty() ? DisplayNameOf(options.name) : options.display;
    if (!scm.CreateService(options.name, display, platform::kServiceWin32OwnProcess,
                           options.start, imagePath, options.account, service)) {
        return Fail("cannot install the service", options.name);
    }
    std::printf("%s: service \"%s\" installed\n", kProgram, options.name.c_str());
    return 0;
}

int Remove(const Options& options) {
    platform::ServiceManager scm;
    platform::ServiceHandle service;
    // Reaching the manager and opening the service share one message; deleting has its own.
    if (!scm.Open() || !scm.OpenService(options.name, service)) {
        return Fail("cannot open the service", options.name);
    }
    if (!service.Delete()) {
        return Fail("cannot remove the service", options.name);
    }
    std::printf("%s: service \"%s\" removed\n", kProgram, options.name.c_str());
    return 0;
}

// Run's answer, without a word, to a program that was not started as a service and was not
// asked to run as one.
constexpr int kNotAService = -1;

int Run(const Options& options, bool askedToRun) {
    // The crash comes before RunAsService, so the process ends before it ever reports running.
    if (options.crashOnStart) {
        platform::CrashWithoutCoreFile();
    }
    // The stop requests are kept from the start, so that one that comes at once is not lost;
    // the stubborn program takes none.
    int exitCode = 0;
    // The body prints the process id, waits in WaitForStop, prints the signal it got, waits out
    // any stop delay and returns 0; exitCode is passed to RunAsService and is what Run returns
    // when serving succeeds.
    const bool served = platform::RunAsService(kStubborn, [&](platform::ServiceRun& run) {
        std::printf("%s: service \"%s\" running as process %d\n", kProgram, run.Name().c_str(),
                    static_cast<int>(platform::GetCurrentProcessId()));
        std::fflush(stdout);
        const int received = run.WaitForStop();
        std::printf("%s: service \"%s\" stopping on signal %d\n", kProgram, run.Name().c_str(),
                    received);
        std::fflush(stdout);
        if (!options.stopDelayMs.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(
                std::strtoul(options.stopDelayMs.c_str(), nullptr, 10)));
        }
        return 0;
    }, exitCode);
    if (!served) {
        // Only an argument-less start returns quietly, and only when no service controller could
        // be reached, so main goes on to print usage; an explicit "run" outside the manager, or
        // any other failure, prints the error and exits 1.
        if (!askedToRun &&
            platform::GetLastError() == platform::kErrorFailedServiceControllerConnect) {
            return kNotAService;
        }
        std::fprintf(stderr, "%s: not started as a service: %s\n", kProgram,
                     platform::SystemErrorText().c_str());
        return 1;
    }
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // --help, -h and --version count only as the first argument.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        PrintUsage(stdout);
        return 0;
    }
    if (!args.empty() && args[0] == "--version") {
        std::fputs("demo-service " MARNOCK_VERSION "\n", stdout);
        return 0;
    }
    Options options;
    // With no arguments the program first tries to serve; when it was not started by the service
    // manager, the check below prints usage with exit 2, as args is empty.
    if (args.empty()) {
        // What the service manager starts; anyone else is told how to use the program.
        const int status = Run(options, false);
        if (status != kNotAService) {
            return status;
        }
    }
    // Options are parsed before the command word is looked at, so a bad option gives usage even
    // for an unknown command.
    if (args.empty() || !ParseOptions(args, options)) {
        PrintUsage(stderr);
        return 2;
    }
    if (args[0] == "install") {
        return Install(options);
    }
    if (args[0] == "remove") {
        return Remove(options);
    }
    if (args[0] == "run") {
        return Run(options, true);
    }
    // A command word other than the three reaches here only when its options parsed, and also gets
    // usage with exit 2.
    PrintUsage(stderr);
    return 2;
}
