// Standard output through write(2).
#include "platform/base/console_output.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

// Only EINTR repeats the call; another failure or a short count ends it, and nothing is reported.
void WriteStandardOutput(std::string_view bytes) {
    ssize_t written;
    do {
        written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
}

}  // namespace platform
