// The process's own command line, rebuilt from its arguments.
// Linux only: Windows keeps the command line itself.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/command_line_split.h"

namespace platform {

std::string GetCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::string current;
    for (const char c : raw) {
        if (c == '\0') {
            arguments.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) {
        arguments.push_back(std::move(current));
    }
    return JoinCommandLine(arguments);
}

}  // namespace platform
