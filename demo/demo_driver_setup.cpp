// The demonstration product's driver installation program: records in the registry that it
// ran, with the window handle it was given, and can stay running or end with a given code.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/command_line_split.h"
#include "platform/base/last_error.h"
#include "platform/registry/registry.h"

namespace {

constexpr char kRecordKey[] = "SOFTWARE\\Brenmoor\\DemoDriverSetup";

constexpr const char* kUsage =
    "Usage: demo-driver-setup [/hwnd:HEX] [--sleep MS] [--exit CODE]\n"
    "\n"
    "The demonstration product's USB-to-serial driver installation program. Each run is\n"
    "recorded under HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\DemoDriverSetup of the system root\n"
    "($MARNOCK_SYSROOT or the default one): \"CommandLine\" (its arguments), \"Window\" (the\n"
    "text after /hwnd:) and \"Runs\" (how many runs there were).\n"
    "\n"
    "  /hwnd:HEX   the setup program's window, which the installation would belong to\n"
    "  --sleep MS  stay running that long after recording (a slow installation)\n"
    "  --exit CODE end with that exit code (default 0)\n";

// Creates or opens the key under HKEY_LOCAL_MACHINE and writes three values; true only when every
// write succeeded.
bool Record(const std::vector<std::string>& args, const std::string& window) {
    platform::RegKey key;
    if (platform::RegKey::Create(platform::RootKey::kLocalMachine, kRecordKey, key) != 0) {
        return false;
    }
    // The results are joined with bitwise or, which does not short-circuit, so all three writes
    // are attempted even if one fails, and any error makes the total nonzero. "CommandLine" holds
    // every argument, options included.
    const std::uint32_t written =
        key.SetString("CommandLine", platform::JoinCommandLine(args)) |
        key.SetString("Window", window) |
        key.UpdateValue("Runs", [](bool exists, std::uint32_t& type,
                                   std::vector<std::uint8_t>& data, bool*) {
            std::uint32_t runs = 0;
            // A missing value, another type or a size other than 4 restarts the count at 0. The
            // bytes are little-endian: 02 00 00 00 reads as 2 and is written back as 03 00 00 00.
            // The top byte is cast first because data[3] << 24 on a promoted int would overflow
            // for 128 and above.
            if (exists && type == platform::kRegDword && data.size() == 4) {
                runs = data[0] | data[1] << 8 | data[2] << 16 |
                       static_cast<std::uint32_t>(data[3]) << 24;
            }
            ++runs;
            type = platform::kRegDword;
            data = {static_cast<std::uint8_t>(runs), static_cast<std::uint8_t>(runs >> 8),
                    static_cast<std::uint8_t>(runs >> 16), static_cast<std::uint8_t>(runs >> 24)};
            return true;
        });
    return written == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string window;
    long sleepMs = 0;
    int exitCode = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // --help, -h and --version end the program wherever they appear among the arguments,
        // before anything is recorded.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::fputs("demo-driver-setup " MARNOCK_VERSION "\n", stdout);
            return 0;
        }
        // The text after /hwnd: is kept unparsed and a later one wins; unknown arguments, and
        // --sleep or --exit without a value, are skipped, and strtol turns non-numeric values into
        // 0.
        if (arg.rfind("/hwnd:", 0) == 0) {
            window = arg.substr(6);
        } else if (arg == "--sleep" && i + 1 < args.size()) {
            sleepMs = std::strtol(args[++i].c_str(), nullptr, 10);
        } else if (arg == "--exit" && i + 1 < args.size()) {
            exitCode = static_cast<int>(std::strtol(args[++i].c_str(), nullptr, 10));
        }
    }
    if (!Record(args, window)) {
        std::fprintf(stderr, "demo-driver-setup: cannot record the run: %s\n",
                     platform::SystemErrorText().c_str());
        return 1;
    }
    std::printf("demo-driver-setup: installed the demonstration driver (window %s)\n",
                window.empty() ? "none" : window.c_str());
    // The message is flushed before the sleep so a reader sees it while the program is still
    // running.
    std::fflush(stdout);
    if (sleepMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    }
    return exitCode;
}
