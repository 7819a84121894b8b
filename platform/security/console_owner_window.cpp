// Messages on standard error and the credential prompt on the terminal, over the terminal of
// each system (console_terminal_*.cpp).
#include "platform/security/console_owner_window.h"

#include "platform/base/last_error.h"
#include "platform/security/console_terminal.h"
#include "platform/security/secure_buffer.h"
#include "platform/security/wide_text.h"

namespace platform {
namespace {

// These are the control bytes as the terminal delivers them one by one.
constexpr char kCtrlC = 0x03;
constexpr char kCtrlD = 0x04;
constexpr char kBackspace = 0x08;
constexpr char kCtrlU = 0x15;
constexpr char kEscape = 0x1B;
constexpr char kDelete = 0x7F;

// The texts carry Windows line ends; the terminal wants its own.
std::string TerminalText(std::string_view text) {
    // Every carriage return is dropped, so CRLF becomes LF, and a lone CR disappears as well.
    std::string out;
    for (const char c : text) {
        if (c != '\r') {
            out.push_back(c);
        }
    }
    return out;
}

// UTF-8 continuation bytes have the form 10xxxxxx. For example, é arrives as 0xC3 0xA9, and only
// 0xC3 starts a character.
bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

enum class LineEnd { kEntered, kCancelled };

// Reads one line into the secret's bytes, echoing it when asked, up to maxChars characters.
LineEnd ReadLine(security_detail::ConsoleTerminal& terminal, bool echo, std::size_t maxChars,
                 SecureBytes& line) {
    // chars counts characters rather than bytes, and maxChars limits that count.
    std::size_t chars = 0;
    for (;;) {
        char c = 0;
        // A failed read, such as end of input, cancels the line.
        if (!terminal.ReadByte(c)) {
            return LineEnd::kCancelled;
        }
        if (c == '\r' || c == '\n') {
            terminal.Write("\n");
            return LineEnd::kEntered;
        }
        // Ctrl-D cancels only on an empty line. Otherwise it falls to the control-byte rule below
        // and is ignored.
        if (c == kCtrlC || c == kEscape || (c == kCtrlD && line.Empty())) {
            terminal.Write("\n");
            return LineEnd::kCancelled;
        }
        // Each erase pops a character's continuation bytes and then its lead byte. Ctrl-U repeats
        // this until the line is empty.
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
                    // "\b \b" moves back, blanks the cell, and moves back again.
                    terminal.Write("\b \b");
                }
            } while (c == kCtrlU);
            continue;
        }
        // Any other control byte is dropped silently.
        if (static_cast<unsigned char>(c) < 0x20) {
            continue;
        }
        if (!IsContinuationByte(c)) {
            // Characters beyond the limit are not stored and not echoed.
            if (chars >= maxChars) {
                continue;
            }
            ++chars;
        }
        line.Push(c);
        if (echo) {
            terminal.Write(std::string_view(&c, 1));
        }
    }
}

}  // namespace

// The message type is ignored. The text goes to the messages stream as one line, and the answer is
// always OK.
int ConsoleOwnerWindow::MessageBox(const std::string& text, const std::string& caption,
                                   std::uint32_t /*type*/) {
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
    security_detail::ConsoleTerminal terminal(terminal_);
    // When the terminal cannot be used, the prompt cancels before writing anything.
    if (!terminal.Ok()) {
        return kErrorCancelled;
    }
    std::string intro =
        "\n" + TerminalText(info.captionText) + "\n\n" + TerminalText(info.messageText) + "\n\n";
    if (authError != kErrorSuccess) {
        // A retry after a failed logon shows the system's text for that error.
        intro += SystemErrorText(authError) + "\n\n";
    }
    terminal.Write(intro);

    // userName arrives holding the preset name, so it must be terminated.
    const std::wstring preset(userName);
    for (;;) {
        terminal.Write(preset.empty() ? "User name: " : "User name [" + ToUtf8(preset) + "]: ");
        SecureBytes line;
        // One character less than the buffer leaves room for the terminating null.
        if (ReadLine(terminal, true, userNameChars - 1, line) == LineEnd::kCancelled) {
            return kErrorCancelled;
        }
        // Enter on an empty line keeps the preset. With no preset, the empty name goes through
        // validation and is stored.
        if (line.Empty() && !preset.empty()) {
            break;
        }
        // The name is built and validated in a separate buffer, so an invalid entry leaves
        // userName unchanged and the prompt repeats.
        SecureWideBuffer typed(userNameChars);
        CopyUtf8ToWide(line.View(), typed.Data(), typed.Chars());
        if ((flags & kCredUiFlagsValidateUsername) != 0 && !IsValidPromptUserName(typed.View())) {
            terminal.Write(SystemErrorText(kErrorInvalidAccountName) + "\n");
            continue;
        }
        const std::wstring_view name = typed.View();
        name.copy(userName, name.size());
        userName[name.size()] = L'\0';
        break;
    }

    terminal.Write("Password: ");
    SecureBytes line;
    if (ReadLine(terminal, false, passwordChars - 1, line) == LineEnd::kCancelled) {
        // On cancel the whole password buffer is zeroed, so no earlier content remains.
        SecureZero(password, passwordChars * sizeof(wchar_t));
        return kErrorCancelled;
    }
    CopyUtf8ToWide(line.View(), password, passwordChars);
    return kErrorSuccess;
}

}  // namespace platform
