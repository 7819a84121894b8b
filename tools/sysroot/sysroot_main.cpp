// sysroot: administers a system root for people and tests.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/sysroot.h"

namespace {

constexpr const char* kUsage =
    "Usage: sysroot [--root DIR] COMMAND\n"
    "\n"
    "Administers the system root that holds the Windows environment of the setup program.\n"
    "The root is DIR, else $MARNOCK_SYSROOT, else the default for the user.\n"
    "\n"
    "Commands:\n"
    "  init           create and populate the system root (nothing changes when it exists)\n"
    "  path           print the system root's folder\n"
    "  hostpath PATH  print the host path of a Windows path\n";

int Usage(int status) {
    std::fputs(kUsage, status == 0 ? stdout : stderr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return Usage(2);
    }
    std::size_t i = 0;
    if (args[i] == "--help" || args[i] == "-h") {
        return Usage(0);
    }
    if (args[i] == "--root") {
        if (i + 1 >= args.size()) {
            std::fputs("sysroot: --root needs a folder\n", stderr);
            return 2;
        }
        platform::UseSysroot(args[i + 1]);
        i += 2;
    }
    if (i >= args.size()) {
        return Usage(2);
    }
    const std::string& command = args[i];
    if (command == "init") {
        std::string error;
        if (!platform::EnsureSysroot(&error)) {
            std::fprintf(stderr, "sysroot: cannot set up \"%s\": %s\n",
                         platform::SysrootDir().c_str(), error.c_str());
            return 1;
        }
        std::printf("%s\n", platform::SysrootDir().c_str());
        return 0;
    }
    if (command == "path") {
        std::printf("%s\n", platform::SysrootDir().c_str());
        return 0;
    }
    if (command == "hostpath" && i + 1 < args.size()) {
        std::string error;
        if (!platform::EnsureSysroot(&error)) {
            std::fprintf(stderr, "sysroot: %s\n", error.c_str());
            return 1;
        }
        const std::string host = platform::ToHostPath(args[i + 1]);
        if (host.empty()) {
            std::fprintf(stderr, "sysroot: \"%s\" has no host path\n", args[i + 1].c_str());
            return 1;
        }
        std::printf("%s\n", host.c_str());
        return 0;
    }
    std::fprintf(stderr, "sysroot: unknown command \"%s\"\n", command.c_str());
    return Usage(2);
}
