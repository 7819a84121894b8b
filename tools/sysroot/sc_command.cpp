// The "sc" command of the sysroot tool: the system root's services, as Windows' sc command
// shows and changes them.
#include "tools/sysroot/sc_command.h"

#include <strings.h>
#include <cstdio>
#include <string>

#include "platform/base/last_error.h"
#include "platform/base/sysroot.h"
#include "platform/services/service_control.h"

namespace {

constexpr const char* kScUsage =
    "Usage: sysroot [--root DIR] sc COMMAND NAME [OPTION= VALUE ...]\n"
    "  sc create NAME binPath= COMMAND [start= auto|demand|disabled] [obj= ACCOUNT]\n"
    "            [DisplayName= TEXT] [type= own|share]\n"
    "  sc config NAME [binPath= COMMAND] [start= ...] [obj= ACCOUNT] [DisplayName= TEXT]\n"
    "  sc delete NAME | sc start NAME | sc stop NAME | sc qc NAME | sc query [NAME]\n"
    "Options are written as sc writes them, \"start= auto\", or joined, \"start=auto\".\n";

// kServiceNoChange marks start and type as not given. create replaces such values with defaults,
// and config passes them on unchanged.
struct ScOptions {
    std::string binPath;
    std::uint32_t start = platform::kServiceNoChange;
    std::uint32_t type = platform::kServiceNoChange;
    std::string account;
    std::string displayName;
};

void Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
}

// Reads the last error before printing, formats it like sc's own failure message on stdout, and
// returns exit status 1.
int Failed(const char* call) {
    const std::uint32_t code = platform::GetLastError();
    Print(std::string("[SC] ") + call + " FAILED " + std::to_string(code) + ":\n\n" +
          platform::SystemErrorText(code) + "\n\n");
    return 1;
}

// Case-insensitive lookup in the table. An unknown word leaves start unchanged and fails the
// parse.
bool ParseStart(const std::string& text, std::uint32_t& start) {
    const struct {
        const char* name;
        std::uint32_t value;
    } kStarts[] = {{"boot", platform::kServiceBootStart},
                   {"system", platform::kServiceSystemStart},
                   {"auto", platform::kServiceAutoStart},
                   {"demand", platform::kServiceDemandStart},
                   {"disabled", platform::kServiceDisabled}};
    for (const auto& entry : kStarts) {
        if (strcasecmp(text.c_str(), entry.name) == 0) {
            start = entry.value;
            return true;
        }
    }
    return false;
}

// Options after the name: "binPath= X" (two arguments) or "binPath=X" (one).
bool ParseOptions(const std::vector<std::string>& args, std::size_t i, ScOptions& options) {
    // Each option is either an argument ending in '=' followed by its value, or a single
    // "name=value" argument. A parse fails on an argument without '=', an argument starting with
    // '=', or a final argument ending in '='. A value taken from the next argument is used whole,
    // even if it contains '='. Names are case-insensitive, and a repeated option overwrites the
    // earlier one.
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto equals = arg.find('=');
        if (equals == std::string::npos || equals == 0) {
            return false;
        }
        const std::string name = arg.substr(0, equals);
        std::string value = arg.substr(equals + 1);
        if (value.empty()) {
            if (i + 1 >= args.size()) {
                return false;
            }
            value = args[++i];
        }
        if (strcasecmp(name.c_str(), "binPath") == 0) {
            options.binPath = value;
        } else if (strcasecmp(name.c_str(), "start") == 0) {
            if (!ParseStart(value, options.start)) {
                return false;
            }
        } else if (strcasecmp(name.c_str(), "type") == 0) {
            if (strcasecmp(value.c_str(), "own") == 0) {
                options.type = platform::kServiceWin32OwnProcess;
            } else if (strcasecmp(value.c_str(), "share") == 0) {
                options.type = platform::kServiceWin32ShareProcess;
            } else {
                return false;
            }
        } else if (strcasecmp(name.c_str(), "obj") == 0) {
            options.account = value;
        } else if (strcasecmp(name.c_str(), "DisplayName") == 0) {
            options.displayName = value;
        } else {
            return false;
        }
    }
    return true;
}

std::string TypeText(std::uint32_t type) {
    char number[16];
    std::snprintf(number, sizeof number, "%x", type);
    // The own-process bit is tested before the share bit, so a type that also has other flags set
    // is still named. A type matching none prints only its hex number and the two spaces.
    const char* name = (type & platform::kServiceWin32OwnProcess) != 0     ? "WIN32_OWN_PROCESS"
                       : (type & platform::kServiceWin32ShareProcess) != 0 ? "WIN32_SHARE_PROCESS"
                       : type == platform::kServiceKernelDriver            ? "KERNEL_DRIVER"
                                                                           : "";
    return std::string(number) + "  " + name;
}

std::string StateText(std::uint32_t state) {
    const char* names[] = {"", "STOPPED", "START_PENDING", "STOP_PENDING", "RUNNING"};
    // Names are indexed by the numeric state: 1 to 4 get names, while 0 and anything above 4 print
    // the number alone.
    return std::to_string(state) + "  " + (state <= 4 ? names[state] : "");
}

std::string StartText(std::uint32_t start) {
    const char* names[] = {"BOOT_START", "SYSTEM_START", "AUTO_START", "DEMAND_START", "DISABLED"};
    // Start types use the same scheme for 0 to 4, with three spaces after the number.
    return std::to_string(start) + "   " + (start <= 4 ? names[start] : "");
}

std::string Line(const char* label, const std::string& value) {
    // Labels are padded to 19 characters after an 8-space indent so that the colons line up, e.g.
    // "        TYPE               : ...".
    std::string padded = label;
    padded.resize(19, ' ');
    return "        " + padded + ": " + value + "\n";
}

std::string StatusText(const std::string& name, const platform::ServiceStatus& status) {
    std::string text = "\nSERVICE_NAME: " + name + "\n" +
                       Line("TYPE", TypeText(status.serviceType)) +
                       Line("STATE", StateText(status.currentState));
    if (status.processId != 0) {
        text += Line("PID", std::to_string(status.processId));
    }
    return text;
}

int Query(const platform::ServiceManager& scm, const std::string& name) {
    std::vector<std::string> names;
    // With a name, only that service is queried; without one, every enumerated service is. The
    // first open or status failure stops the listing with exit 1, after any entries already
    // printed.
    if (!name.empty()) {
        names.push_back(name);
    } else if (!scm.EnumServices(names)) {
        return Failed("EnumServicesStatus");
    }
    for (const std::string& each : names) {
        platform::ServiceHandle service;
        platform::ServiceStatus status;
        if (!scm.OpenService(each, service)) {
            return Failed("OpenService");
        }
        if (!service.QueryStatus(status)) {
            return Failed("QueryService");
        }
        Print(StatusText(each, status));
    }
    return 0;
}

int QueryConfig(const platform::ServiceHandle& service) {
    platform::ServiceConfig config;
    if (!service.QueryConfig(config)) {
        return Failed("QueryServiceConfig");
    }
    Print("[SC] QueryServiceConfig SUCCESS\n\nSERVICE_NAME: " + service.Name() + "\n" +
          Line("TYPE", TypeText(config.serviceType)) +
          Line("START_TYPE", StartText(config.startType)) +
          Line("BINARY_PATH_NAME", config.binaryPathName) +
          Line("DISPLAY_NAME", config.displayName) +
          Line("SERVICE_START_NAME", config.serviceStartName));
    return 0;
}

}  // namespace

int ScCommand(const std::vector<std::string>& args, std::size_t i) {
    // The steps run in a fixed order: usage check, system root setup, argument parsing, opening
    // the manager, then the verb. Only query may omit the name.
    if (i >= args.size()) {
        std::fputs(kScUsage, stderr);
        return 2;
    }
    std::string error;
    if (!platform::EnsureSysroot(&error)) {
        std::fputs(("sysroot: cannot set up the system root: " + error + "\n").c_str(), stderr);
        return 1;
    }
    const std::string verb = args[i];
    const std::string name = i + 1 < args.size() ? args[i + 1] : std::string();
    ScOptions options;
    // Options are parsed from after the name for every verb, so options given to delete, start,
    // stop or qc are accepted and not used.
    if ((name.empty() && strcasecmp(verb.c_str(), "query") != 0) ||
        !ParseOptions(args, i + 2, options)) {
        std::fputs(kScUsage, stderr);
        return 2;
    }
    platform::ServiceManager scm;
    if (!scm.Open()) {
        return Failed("OpenSCManager");
    }
    // query is handled before any service is opened because it may cover all services.
    if (strcasecmp(verb.c_str(), "query") == 0) {
        return Query(scm, name);
    }
    platform::ServiceHandle service;
    if (strcasecmp(verb.c_str(), "create") == 0) {
        // create needs binPath. Type and start fall back to own-process and demand start when they
        // are not given.
        if (options.binPath.empty()) {
            std::fputs(kScUsage, stderr);
            return 2;
        }
        if (!scm.CreateService(
                name, options.displayName,
                options.type == platform::kServiceNoChange ? platform::kServiceWin32OwnProcess
                                                           : options.type,
                options.start == platform::kServiceNoChange ? platform::kServiceDemandStart
                                                            : options.start,
                options.binPath, options.account, service)) {
            return Failed("CreateService");
        }
        Print("[SC] CreateService SUCCESS\n");
        return 0;
    }
    // Every remaining verb acts on an existing service, so a failed open is reported as
    // OpenService for all of them.
    if (!scm.OpenService(name, service)) {
        return Failed("OpenService");
    }
    platform::ServiceStatus status;
    if (strcasecmp(verb.c_str(), "delete") == 0) {
        if (!service.Delete()) {
            return Failed("DeleteService");
        }
        Print("[SC] DeleteService SUCCESS\n");
        return 0;
    }
    if (strcasecmp(verb.c_str(), "start") == 0) {
        if (!service.Start()) {
            return Failed("StartService");
        }
        // After starting, the status is queried and printed; if that query fails, the exit status
        // is 1 and no message is printed.
        return service.QueryStatus(status) ? (Print(StatusText(name, status)), 0) : 1;
    }
    if (strcasecmp(verb.c_str(), "stop") == 0) {
        // Control fills status, and that status is printed without a second query.
        if (!service.Control(platform::kServiceControlStop, status)) {
            return Failed("ControlService");
        }
        Print(StatusText(name, status));
        return 0;
    }
    if (strcasecmp(verb.c_str(), "qc") == 0) {
        return QueryConfig(service);
    }
    if (strcasecmp(verb.c_str(), "config") == 0) {
        // Fields still at kServiceNoChange, and empty strings, are passed as they are for
        // ChangeConfig to interpret.
        if (!service.ChangeConfig(options.type, options.start, options.binPath, options.account,
                                  options.displayName)) {
            return Failed("ChangeServiceConfig");
        }
        Print("[SC] ChangeServiceConfig SUCCESS\n");
        return 0;
    }
    std::fputs(kScUsage, stderr);
    return 2;
}

// Starts each service whose start type is automatic and that is currently stopped. A service that
// cannot be opened or queried is skipped silently. A failed start is reported and the loop
// continues, so the result is 1 if any start failed and 0 otherwise, including when no service
// needed starting.
int StartAutomaticServices() {
    platform::ServiceManager scm;
    std::vector<std::string> names;
    if (!scm.Open() || !scm.EnumServices(names)) {
        std::fputs(("failed: read the services: " + platform::SystemErrorText() + "\n").c_str(),
                   stderr);
        return 1;
    }
    int status = 0;
    for (const std::string& name : names) {
        platform::ServiceHandle service;
        platform::ServiceConfig config;
        platform::ServiceStatus state;
        if (!scm.OpenService(name, service) || !service.QueryConfig(config) ||
            config.startType != platform::kServiceAutoStart || !service.QueryStatus(state) ||
            state.currentState != platform::kServiceStopped) {
            continue;
        }
        if (service.Start()) {
            Print("started: service \"" + name + "\"\n");
        } else {
            std::fputs(
                ("failed: start service \"" + name + "\": " + platform::SystemErrorText() + "\n")
                    .c_str(),
                stderr);
            status = 1;
        }
    }
    return status;
}
