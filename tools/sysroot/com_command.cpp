// The "com" command of the sysroot tool: links COM ports of the system root to host devices.
#include "tools/sysroot/com_command.h"

#include <strings.h>
#include <cstdio>
#include <filesystem>

#include "platform/base/last_error.h"
#include "platform/base/sysroot.h"
#include "platform/serial/com_ports.h"

namespace {

constexpr const char* kComUsage =
    "Usage: sysroot [--root DIR] com map N DEVICE | com unmap N | com list\n";

// Writes the message with the tool prefix to stderr and returns 1, the exit status for a failed
// action; usage errors return 2.
int ComError(const std::string& text) {
    std::fputs(("sysroot: " + text + "\n").c_str(), stderr);
    return 1;
}

// The port number of an argument: "3", "COM3" or "\\.\COM3"; 0 when it names none.
int PortArgument(const std::string& text) {
    // The text is tried as given, then with "COM" in front, so both "3" and "COM3" give port 3.
    if (const int port = platform::ComPortNumber(text); port != 0) {
        return port;
    }
    return platform::ComPortNumber("COM" + text);
}

int Map(int port, const std::string& device) {
    std::error_code ec;
    // A missing device only produces a warning, and the mapping is still made. The error_code
    // overloads keep filesystem errors from throwing.
    if (!std::filesystem::exists(device, ec)) {
        std::fputs(("sysroot: warning: \"" + device +
                    "\" does not exist; the port stays absent until it does\n")
                       .c_str(),
                   stderr);
    }
    if (!platform::MapComPort(port, device)) {
        return ComError("cannot map COM" + std::to_string(port) + ": " +
                        platform::SystemErrorText());
    }
    // The device is printed as an absolute, normalized path; e.g. "ttyS0" given while in /dev
    // prints "COM3 -> /dev/ttyS0".
    std::fputs(("COM" + std::to_string(port) + " -> " +
                std::filesystem::absolute(device, ec).lexically_normal().string() + "\n")
                   .c_str(),
               stdout);
    return 0;
}

int Unmap(int port) {
    // Any failure from UnmapComPort is reported as the port not being mapped.
    if (!platform::UnmapComPort(port)) {
        return ComError("COM" + std::to_string(port) + " is not mapped");
    }
    return 0;
}

int List() {
    for (const auto& link : platform::ListComPorts()) {
        std::fputs(("COM" + std::to_string(link.port) + " " + link.device +
                    (link.present ? "" : " (missing)") + "\n")
                       .c_str(),
                   stdout);
    }
    return 0;
}

}  // namespace

// The system root is set up before any verb is checked. count includes the verb, so "map 3
// /dev/ttyS0" has count 3 and "list" has count 1. A port that PortArgument cannot read is 0 and
// falls through to the usage text with exit 2.
int ComCommand(const std::vector<std::string>& args, std::size_t i) {
    if (i >= args.size()) {
        std::fputs(kComUsage, stderr);
        return 2;
    }
    std::string error;
    if (!platform::EnsureSysroot(&error)) {
        return ComError("cannot set up \"" + platform::SysrootDir() + "\": " + error);
    }
    const std::string& verb = args[i];
    const std::size_t count = args.size() - i;
    const int port = count >= 2 ? PortArgument(args[i + 1]) : 0;
    if (strcasecmp(verb.c_str(), "map") == 0 && count == 3 && port != 0) {
        return Map(port, args[i + 2]);
    }
    if (strcasecmp(verb.c_str(), "unmap") == 0 && count == 2 && port != 0) {
        return Unmap(port);
    }
    if (strcasecmp(verb.c_str(), "list") == 0 && count == 1) {
        return List();
    }
    std::fputs(kComUsage, stderr);
    return 2;
}
