// The demonstration product's programs placed in a test's system root, and the processes that
// run from there: found, waited for and ended, so that no test leaves one behind.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_sysroot.h"

namespace testing_support {

// The programs of the build, placed in a test's own folder beside its system root: outside
// drive C, so that snapshots of the root need not hash them, and in a folder whose name holds a
// blank, so that unquoted paths are read as Windows reads them. Their paths are Windows paths
// on drive Z.
struct DemoPrograms {
    std::string folder;    // the Windows path of the folder
    std::string service;   // demo-service
    std::string stubborn;  // demo-stubborn-service
    std::string driver;    // demo-driver-setup
    std::string com;       // libdemo_com.so

    // The host path of the folder the programs are placed in.
    static std::string HostFolder(const TempSysroot& root) { return root.Dir() + "/Demo Programs"; }

    // Links (or copies) the build's demonstration programs into the folder.
    static DemoPrograms PlaceIn(const TempSysroot& root) {
        const std::string host = HostFolder(root);
        std::filesystem::create_directories(host);
        for (const char* name :
             {"demo-service", "demo-stubborn-service", "demo-driver-setup", "libdemo_com.so"}) {
            const std::string from = BuiltProgram(std::string("demo/") + name);
            const std::string to = host + "/" + name;
            std::error_code error;
            std::filesystem::create_hard_link(from, to, error);
            if (error) {
                std::filesystem::copy_file(from, to,
                                           std::filesystem::copy_options::overwrite_existing);
            }
        }
        std::string windows = "Z:" + host;
        for (char& c : windows) {
            c = c == '/' ? '\\' : c;
        }
        return {windows, windows + "\\demo-service", windows + "\\demo-stubborn-service",
                windows + "\\demo-driver-setup", windows + "\\libdemo_com.so"};
    }
};

// The live processes (not those that ended and wait to be reaped) whose program file lies
// below the host folder.
inline std::vector<pid_t> ProcessesRunningFrom(const std::string& hostFolder) {
    std::vector<pid_t> found;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc) {
        return found;
    }
    while (const dirent* entry = readdir(proc.get())) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        const std::string base = std::string("/proc/") + entry->d_name;
        char target[4096];
        const ssize_t length = readlink((base + "/exe").c_str(), target, sizeof target - 1);
        if (length <= 0) {
            continue;
        }
        const std::string exe(target, static_cast<std::size_t>(length));
        if (exe.compare(0, hostFolder.size(), hostFolder) != 0) {
            continue;
        }
        std::ifstream in(base + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') {
            found.push_back(pid);
        }
    }
    return found;
}

// Waits, up to a generous bound, until no process runs from the folder; true when none does.
inline bool NoneRunningFrom(const std::string& hostFolder) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ProcessesRunningFrom(hostFolder).empty()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Waits, up to a generous bound, for something to become true.
template <typename Condition>
bool Eventually(Condition condition) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Ends every process that runs from the folder (services with their process groups) and waits
// for them to be gone.
inline void KillProcessesRunningFrom(const std::string& hostFolder) {
    for (const pid_t pid : ProcessesRunningFrom(hostFolder)) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    NoneRunningFrom(hostFolder);
}

}  // namespace testing_support
