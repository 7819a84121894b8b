// The prompt's terminal on Linux: a terminal device in raw mode (no line editing, echo or
// signal keys), its settings put back afterwards.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/security/console_terminal.h"

namespace platform::security_detail {

struct ConsoleTerminal::Native {
    int fd = -1;
    termios saved{};
};

// An empty name opens /dev/tty; native_ is set only after every step succeeds, so on any failure
// Ok() is false and the destructor does nothing.
ConsoleTerminal::ConsoleTerminal(const std::string& name) {
    const std::string path = name.empty() ? "/dev/tty" : name;
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    auto native = std::make_unique<Native>();
    native->fd = fd;
    termios raw{};
    if (!isatty(fd) || tcgetattr(fd, &native->saved) != 0) {
        close(fd);
        return;
    }
    raw = native->saved;
    // Bytes arrive as they are typed and are not echoed, and Ctrl+C arrives as 0x03 instead of a
    // signal; TCSAFLUSH discards input typed earlier.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSAFLUSH, &raw) != 0) {
        close(fd);
        return;
    }
    native_ = std::move(native);
}

// Settings are put back before the descriptor is closed.
ConsoleTerminal::~ConsoleTerminal() {
    if (native_) {
        tcsetattr(native_->fd, TCSAFLUSH, &native_->saved);
        close(native_->fd);
    }
}

// Needs Ok(). An interrupted read is retried; end of input (0) or an error returns false.
bool ConsoleTerminal::ReadByte(char& c) {
    for (;;) {
        const ssize_t n = read(native_->fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n == 1;
    }
}

void ConsoleTerminal::Write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(native_->fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace platform::security_detail
