// The owner window of a dialog run: message boxes and the credential dialog, or the console's
// ways when there is no display.
#pragma once

#include <memory>

#include "platform/security/console_owner_window.h"
#include "platform/security/credentials.h"

class QApplication;

namespace platform {

class QtOwnerWindow : public OwnerWindow {
public:
    QtOwnerWindow();
    ~QtOwnerWindow() override;

    // Whether windows can be shown: a Qt platform is named, or an X or Wayland display.
    static bool HasDisplay();

    int MessageBox(const std::string& text, const std::string& caption,
                   std::uint32_t type) override;
    std::uint32_t PromptForCredentials(const CredUiInfo& info, std::wstring_view targetName,
                                       std::uint32_t authError, wchar_t* userName,
                                       std::size_t userNameChars, wchar_t* password,
                                       std::size_t passwordChars, std::uint32_t flags) override;

private:
    // The application object the windows need: the program's own when it has one, else one
    // made here, only once something is to be shown.
    bool EnsureApplication();

    std::unique_ptr<QApplication> application_;
    ConsoleOwnerWindow console_;
};

}  // namespace platform
