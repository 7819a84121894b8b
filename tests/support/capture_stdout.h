// Captures what a piece of code writes to the standard output descriptor (on Windows, the
// C library moves the process's standard output handle along with descriptor 1).
#pragma once

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif
#include <cstdio>
#include <functional>
#include <string>

namespace testing_support {

inline std::string CaptureStdout(const std::function<void()>& body) {
#ifdef _WIN32
    constexpr int kOutput = 1;
#else
    constexpr int kOutput = STDOUT_FILENO;
#endif
    std::fflush(stdout);
    int pipeFds[2];
#ifdef _WIN32
    // A pipe large enough for what a test writes: nothing reads it before the body returns.
    if (_pipe(pipeFds, 1 << 20, _O_BINARY) != 0) {
        return {};
    }
#else
    if (pipe(pipeFds) != 0) {
        return {};
    }
#endif
    const int saved = dup(kOutput);
    dup2(pipeFds[1], kOutput);
    close(pipeFds[1]);
    body();
    std::fflush(stdout);
    dup2(saved, kOutput);
    close(saved);
    std::string captured;
    char buffer[4096];
    int n;
    while ((n = static_cast<int>(read(pipeFds[0], buffer, sizeof buffer))) > 0) {
        captured.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    return captured;
}

}  // namespace testing_support
