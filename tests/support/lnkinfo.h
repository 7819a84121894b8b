// Reads a link file with an independent reader, Debian's lnkinfo (liblnk-utils), and returns
// the fields it printed ("Local path", "Working directory", "Command line arguments", ...).
#pragma once

#include <map>
#include <sstream>
#include <string>

#include "tests/support/run_program.h"

namespace testing_support {

struct LnkInfo {
    int exitCode = -1;
    std::string output;
    std::map<std::string, std::string> fields;

    // The field's value, or "(none)" when lnkinfo printed no such field.
    std::string operator[](const std::string& name) const {
        const auto it = fields.find(name);
        return it == fields.end() ? "(none)" : it->second;
    }
};

inline LnkInfo ReadWithLnkinfo(const std::string& hostPath) {
    LnkInfo info;
    const ProgramResult run = RunProgram("/usr/bin/lnkinfo", {hostPath});
    info.exitCode = run.exitCode;
    info.output = run.out + run.err;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const auto first = line.find_first_not_of(" \t");
        const auto last = line.find_last_not_of(" \t", colon - 1);
        if (first == std::string::npos || last == std::string::npos || last < first) {
            continue;
        }
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') {
            value.erase(0, 1);
        }
        info.fields.emplace(line.substr(first, last - first + 1), value);
    }
    return info;
}

}  // namespace testing_support
