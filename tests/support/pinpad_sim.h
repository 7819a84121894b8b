// The simulated terminal (the real pinpad-sim) run as a child process for one test, linked into
// a system root as a COM port.
//
// Linking: a test that uses this depends on the pinpad-sim target. The child gets SIGTERM when
// the thread that started it ends, so a test that crashes leaves no terminal behind.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_sysroot.h"

namespace testing_support {

class PinpadSim {
public:
    // Starts "pinpad-sim --mode MODE --com N --sysroot ROOT" (with --serial when one is given,
    // and any further arguments); its output goes to a file in the folder `dir`. Started()
    // tells whether it printed its ready line.
    PinpadSim(const std::string& sysroot, const std::string& dir, int com, const std::string& mode,
              const std::string& serial = {}, const std::vector<std::string>& extra = {},
              const std::string& program = BuiltProgram("tools/pinpad-sim/pinpad-sim"))
        : com_(com), output_(dir + "/pinpad-sim-com" + std::to_string(com) + ".txt") {
        std::vector<std::string> args = {program,     "--mode", mode, "--com", std::to_string(com),
                                         "--sysroot", sysroot};
        if (!serial.empty()) {
            args.insert(args.end(), {"--serial", serial});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        Start(args);
    }
    // The same, in the system root of a test.
    PinpadSim(const TempSysroot& root, int com, const std::string& mode,
              const std::string& serial = {}, const std::vector<std::string>& extra = {})
        : PinpadSim(root.Root(), root.Dir(), com, mode, serial, extra) {}

    PinpadSim(const PinpadSim&) = delete;
    PinpadSim& operator=(const PinpadSim&) = delete;
    ~PinpadSim() { Stop(); }

    bool Started() const { return !device_.empty(); }
    int Com() const { return com_; }
    // The pseudo-terminal the COM port's link points at ("/dev/pts/5").
    const std::string& Device() const { return device_; }
    // Everything the terminal printed: its ready line, then "recv"/"send" lines in hex.
    std::string Output() const { return ReadFile(output_); }

    // Sends SIGTERM and waits for the terminal to end, which removes its link; its exit code,
    // -1 when it did not end normally or was not running.
    int Stop() {
        if (pid_ <= 0) {
            return -1;
        }
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    void Start(std::vector<std::string>& args) {
        // The output of an earlier terminal on the same port would be taken for this one's.
        std::filesystem::remove(output_);
        const pid_t child = StartBackground(args, output_);
        if (child < 0) {
            return;
        }
        pid_ = child;
        const std::string ready = "ready COM" + std::to_string(com_) + " ";
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < giveUp) {
            const std::string text = Output();
            const auto at = text.find(ready);
            const auto end = at == std::string::npos ? at : text.find('\n', at);
            if (end != std::string::npos) {
                device_ = text.substr(at + ready.size(), end - at - ready.size());
                return;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    int com_;
    std::string output_;
    std::string device_;
    pid_t pid_ = -1;
};

}  // namespace testing_support
