// The owner window of a console run: messages on standard error, the credential prompt on the
// terminal.
#pragma once

#include <cstdio>
#include <string>

#include "platform/security/credentials.h"

namespace platform {

class ConsoleOwnerWindow : public OwnerWindow {
public:
    // Messages go to the stream; the prompt goes to the process's own terminal (the
    // controlling terminal on Linux, the console on Windows) unless a test names another.
    explicit ConsoleOwnerWindow(std::FILE* messages = stderr, std::string terminal = {})
        : messages_(messages), terminal_(std::move(terminal)) {}

    // Prints "caption: text" and a line end.
    int MessageBox(const std::string& text, const std::string& caption,
                   std::uint32_t type) override;
    // Prints the caption, the message and the reason, then reads "User name" (the pre-filled
    // name is taken on an empty line) and "Password" (not echoed). Ctrl+C, Ctrl+D on an
    // empty line and Escape cancel (1223); without a terminal it is cancelled at once.
    std::uint32_t PromptForCredentials(const CredUiInfo& info, std::wstring_view targetName,
                                       std::uint32_t authError, wchar_t* userName,
                                       std::size_t userNameChars, wchar_t* password,
                                       std::size_t passwordChars, std::uint32_t flags) override;

private:
    std::FILE* messages_;
    std::string terminal_;
};

}  // namespace platform
