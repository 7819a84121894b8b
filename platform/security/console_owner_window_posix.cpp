// Messages on standard error and the credential prompt on the terminal.
#include "platform/security/console_owner_window.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/last_error.h"
#include "platform/security/secure_buffer.h"
#include "platform/security/wide_text.h"

namespace platform {
namespace {

// Keys the prompt acts on: Ctrl+C and Escape cancel, Ctrl+D cancels only on an empty line,
// Backspace and Delete erase one character, and Ctrl+U erases the whole line.
constexpr char kCtrlC = 0x03;
constexpr char kCtrlD = 0x04;
constexpr char kBackspace = 0x08;
constexpr char kCtrlU = 0x15;
constexpr char kEscape = 0x1B;
constexpr char kDelete = 0x7F;

// The terminal in character mode without echo or signal keys while the prompt reads, put back
// as it was afterwards, whatever way the prompt ends.
class RawTerminal {
public:
    // If the current settings cannot be read, ok_ stays false and nothing is changed, so the
    // destructor has nothing to put back.
    explicit RawTerminal(int fd) : fd_(fd) {
        if (tcgetattr(fd_, &saved_) != 0) {
            return;
        }
        termios raw = saved_;
        // Without ICANON each byte arrives as it is typed, without ECHO nothing is shown unless
        // ReadLine writes it, and without ISIG Ctrl+C arrives as byte 0x03 instead of raising a
        // signal.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        // VMIN 1 with VTIME 0 makes each read wait, with no time-out, for at least one byte.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // TCSAFLUSH also discards input typed before the prompt, so it is not taken as part of the
        // answer.
        ok_ = tcsetattr(fd_, TCSAFLUSH, &raw) == 0;
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
    // Only settings that were actually changed are put back; because the object lives on the
    // stack, this runs on every return from the prompt.
    ~RawTerminal() {
        if (ok_) {
            tcsetattr(fd_, TCSAFLUSH, &saved_);
        }
    }
    bool Ok() const { return ok_; }

private:
    int fd_;
    termios saved_{};
    bool ok_ = false;
};

// A failed open leaves -1, which Get returns and the destructor skips; O_NOCTTY keeps the opened
// device from becoming the process's controlling terminal.
class TerminalFd {
public:
    explicit TerminalFd(const std::string& path)
        : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    TerminalFd(const TerminalFd&) = delete;
    TerminalFd& operator=(const TerminalFd&) = delete;
    ~TerminalFd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int Get() const { return fd_; }

private:
    int fd_;
};

// write may take only part of the text, so the rest is written again; an interrupted call is
// retried, and any other failure or zero-byte write drops what is left.
void Write(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The texts carry Windows line ends; the terminal wants its own.
std::string TerminalText(std::string_view text) {
    // Every '\r' is removed, so "a\r\nb" becomes "a\nb".
    std::string out;
    for (const char c : text) {
        if (c != '\r') {
            out.push_back(c);
        }
    }
    return out;
}

// UTF-8 continuation bytes have the form 10xxxxxx and never start a character, so characters are
// counted by the other bytes.
bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

enum class LineEnd { kEntered, kCancelled };

// Reads one line into the secret's bytes, echoing it when asked, up to maxChars characters.
LineEnd ReadLine(int fd, bool echo, std::size_t maxChars, SecureBytes& line) {
    // chars counts characters, not bytes: "é" is two bytes but one character.
    std::size_t chars = 0;
    for (;;) {
        char c = 0;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of input (n == 0) or a read error ends the line as cancelled.
        if (n <= 0) {
            return LineEnd::kCancelled;
        }
        if (c == '\r' || c == '\n') {
            Write(fd, "\n");
            return LineEnd::kEntered;
        }
        // With text already typed, Ctrl+D falls through and is dropped with the other control
        // characters.
        if (c == kCtrlC || c == kEscape || (c == kCtrlD && line.Empty())) {
            Write(fd, "\n");
            return LineEnd::kCancelled;
        }
        // Each pass erases one character, its continuation bytes first and then its lead byte, and
        // echoes "\b \b" (back, blank, back); Ctrl+U repeats this until the line is empty.
        if (c == kDelete || c == kBackspace || c == kCtrlU) {
            do {
                if (line.Empty()) {
                    break;
                }
                while (!line.Empty() && IsContinuationByte(line.View().back())) {
                    line.PopBack();
                }
                line.PopBack();
                --chars;
                if (echo) {
                    Write(fd, "\b \b");
                }
            } while (c == kCtrlU);
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            continue;
        }
        // A lead byte is refused once maxChars characters are held; continuation bytes never
        // count.
        if (!IsContinuationByte(c)) {
            if (chars >= maxChars) {
                continue;
            }
            ++chars;
        }
        line.Push(c);
        if (echo) {
            Write(fd, std::string_view(&c, 1));
        }
    }
}

}  // namespace

int ConsoleOwnerWindow::MessageBox(const std::string& text, const std::string& caption,
                                   std::uint32_t /*type*/) {
    // The type is ignored: every message is one line on the messages stream, and the answer is
    // always OK.
    const std::string line = caption + ": " + TerminalText(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), messages_);
    std::fflush(messages_);
    return kMessageBoxIdOk;
}

std::uint32_t ConsoleOwnerWindow::PromptForCredentials(const CredUiInfo& info,
                                                       std::wstring_view /*targetName*/,
                                                       std::uint32_t authError, wchar_t* userName,
                                                       std::size_t userNameChars, wchar_t* password,
                                                       std::size_t passwordChars,
                                                       std::uint32_t flags) {
    // If the terminal does not open or is not a tty, the prompt is cancelled at once.
    const TerminalFd terminal(terminal_);
    if (terminal.Get() < 0 || !isatty(terminal.Get())) {
        return kErrorCancelled;
    }
    // raw is destroyed before terminal because it was declared after it, so settings are put back
    // before the descriptor closes on every return below.
    const RawTerminal raw(terminal.Get());
    if (!raw.Ok()) {
        return kErrorCancelled;
    }
    const int fd = terminal.Get();
    std::string intro =
        "\n" + TerminalText(info.captionText) + "\n\n" + TerminalText(info.messageText) + "\n\n";
    if (authError != kErrorSuccess) {
        intro += SystemErrorText(authError) + "\n\n";
    }
    Write(fd, intro);

    // userName must already hold a zero-terminated name, which may be empty; it is kept so an
    // empty answer can fall back to it.
    const std::wstring preset(userName);
    for (;;) {
        Write(fd, preset.empty() ? "User name: " : "User name [" + ToUtf8(preset) + "]: ");
        SecureBytes line;
        // One place is kept for the terminating zero: through CredUIPromptForCredentials the
        // buffer has at least 513 places, so at least 512 characters are read.
        if (ReadLine(fd, true, userNameChars - 1, line) == LineEnd::kCancelled) {
            return kErrorCancelled;
        }
        if (line.Empty() && !preset.empty()) {
            break;
        }
        SecureWideBuffer typed(userNameChars);
        CopyUtf8ToWide(line.View(), typed.Data(), typed.Chars());
        // A rejected name shows the system's text for an invalid account name and asks again;
        // without the flag any line is taken, even an empty one.
        if ((flags & kCredUiFlagsValidateUsername) != 0 && !IsValidPromptUserName(typed.View())) {
            Write(fd, SystemErrorText(kErrorInvalidAccountName) + "\n");
            continue;
        }
        const std::wstring_view name = typed.View();
        name.copy(userName, name.size());
        userName[name.size()] = L'\0';
        break;
    }

    Write(fd, "Password: ");
    SecureBytes line;
    if (ReadLine(fd, false, passwordChars - 1, line) == LineEnd::kCancelled) {
        // On a cancel the caller's password buffer is left zeroed.
        SecureZero(password, passwordChars * sizeof(wchar_t));
        return kErrorCancelled;
    }
    CopyUtf8ToWide(line.View(), password, passwordChars);
    return kErrorSuccess;
}

}  // namespace platform
