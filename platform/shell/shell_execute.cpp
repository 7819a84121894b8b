// ShellExecute "open" through the desktop's opener.
#include "platform/shell/shell_execute.h"

#include <unistd.h>
#include <cstdlib>
#include <string>

#include "platform/base/last_error.h"
#include "platform/processes/process_spawn.h"

namespace platform {

namespace {

// The opener's host path from PATH; empty when there is none.
std::string FindOpener() {
    // When PATH is unset, a default list of three folders is searched instead.
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        // A segment with no colon after it is the last one, so the loop ends; "/a::/b" yields
        // "/a", "" and "/b" in turn.
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        // An empty segment is skipped rather than read as the current folder.
        if (folder.empty()) {
            continue;
        }
        const std::string candidate = std::string(folder) + "/xdg-open";
        // The first folder holding an executable xdg-open wins; later ones are never looked at.
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

}  // namespace

int ShellExecuteOpen(std::string_view target) {
    const std::string opener = FindOpener();
    if (target.empty() || opener.empty()) {
        SetLastError(kErrorFileNotFound);
        return kShellFileNotFound;
    }
    process_detail::SpawnRequest request;
    request.hostProgram = opener;
    // The target is passed as one argument after the program's own name, so spaces in it are not
    // split.
    request.arguments = {"xdg-open", std::string(target)};
    request.detached = true;
    pid_t pid = 0;
    if (!process_detail::Spawn(request, pid)) {
        // Only an out-of-memory failure is told apart; every other spawn failure is reported as
        // file not found, with the last error as Spawn left it.
        return GetLastError() == kErrorNotEnoughMemory ? kShellOutOfMemory : kShellFileNotFound;
    }
    return kShellSuccess;
}

}  // namespace platform
