// Captures what a piece of code writes to the standard output descriptor.
#pragma once

#include <unistd.h>
#include <cstdio>
#include <functional>
#include <string>

namespace testing_support {

inline std::string CaptureStdout(const std::function<void()>& body) {
    std::fflush(stdout);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return {};
    }
    const int saved = dup(STDOUT_FILENO);
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[1]);
    body();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string captured;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        captured.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    return captured;
}

}  // namespace testing_support
