// A virtual X display (Xvfb) for one test, and keyboard input and window queries through
// xdotool, as a user at that display would act.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_sysroot.h"

namespace testing_support {

class XDisplay {
public:
    // Starts Xvfb on a display number it picks itself; Started() tells whether it runs.
    explicit XDisplay(const std::string& dir) : output_(dir + "/xvfb.txt") {
        pid_ = StartBackground({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24",
                                "-nolisten", "tcp", "-noreset"},
                               output_);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (pid_ > 0 && std::chrono::steady_clock::now() < giveUp) {
            // The display number is a line of digits among the server's messages.
            std::istringstream lines(ReadFile(output_));
            for (std::string line; std::getline(lines, line);) {
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
                    display_ = ":" + line;
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;
    ~XDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool Started() const { return !display_.empty(); }
    const std::string& Name() const { return display_; }

    // xdotool with the arguments on this display; its output.
    std::string Xdo(const std::vector<std::string>& args) const {
        return RunProgram("/usr/bin/xdotool", args, {"DISPLAY=" + display_}).out;
    }
    // The visible windows of a process, bottom first.
    std::vector<std::string> Windows(pid_t pid) const {
        std::istringstream lines(Xdo({"search", "--onlyvisible", "--pid", std::to_string(pid)}));
        std::vector<std::string> ids;
        for (std::string id; std::getline(lines, id);) {
            if (!id.empty()) {
                ids.push_back(id);
            }
        }
        return ids;
    }
    std::string Title(const std::string& window) const {
        std::string name = Xdo({"getwindowname", window});
        while (!name.empty() && name.back() == '\n') {
            name.pop_back();
        }
        return name;
    }
    // Types the keys ("Return", "ctrl+End", "alt+y") into the window, wherever the keyboard
    // focus of the display is.
    void Keys(const std::string& window, const std::vector<std::string>& keys) const {
        std::vector<std::string> args = {"key", "--window", window};
        args.insert(args.end(), keys.begin(), keys.end());
        Xdo(args);
    }

private:
    std::string output_;
    std::string display_;
    pid_t pid_ = -1;
};

}  // namespace testing_support
