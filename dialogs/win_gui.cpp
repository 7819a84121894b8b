// The dialog front end.
#include "dialogs/win_gui.h"

#include "dialogs/csd_config_dlg.h"
#include "dialogs/csd_named_config_dlg.h"
#include "dialogs/gui_thread.h"
#include "dialogs/install_dlg.h"
#include "dialogs/message_box.h"
#include "engine/installer.h"
#include "ui/string_table.h"

// This and the other plain forwarders call the dialog directly on the caller's thread; only
// MessageBox and the two prompts go through SendToThreadOf.
void WinGui::ShowWait(const std::string& text) {
    dialog_.ShowWait(text);
}

int WinGui::MessageBox(const std::string& text, const std::string& caption, unsigned style) {
    // The box is built and run inside the lambda, so it belongs to the dialog's thread, and the
    // button pressed comes back as this call's result.
    return SendToThreadOf(&dialog_, [this, &text, &caption, style] {
        return ShowMessageBox(&dialog_, text, caption, style);
    });
}

void WinGui::CloseWait() {
    dialog_.CloseWait();
}

void WinGui::SetProductName(const std::string& name) {
    dialog_.SetProductName(name);
}

void WinGui::GetInstallDir(std::string& dir) {
    dir = dialog_.GetInstallDir();
}

void WinGui::SetInstallDir(const std::string& dir) {
    dialog_.SetInstallDir(dir);
}

void WinGui::SetInstalledState(bool installed, bool removeOnly) {
    dialog_.SetInstalledState(installed, removeOnly);
}

void WinGui::GetTitle(std::string& title) {
    title = dialog_.Title();
}

void WinGui::SetTitle(const std::string& title) {
    dialog_.SetTitle(title);
}

void WinGui::Finish() {
    dialog_.Finish();
}

WindowHandle WinGui::GetWindowHandle() {
    return dialog_.Handle();
}

void WinGui::SetProgress(int position, const std::string& text) {
    dialog_.SetProgress(position, text);
}

void WinGui::ResetProgress(int count) {
    dialog_.ResetProgress(count);
}

std::unique_ptr<MessageBoxResponse> WinGui::Question(std::string text, unsigned style) {
    // The caption is formatted from the engine's product name now, when the response object is
    // made; the callback later shows whatever text the response passes it, with this caption and
    // style, through MessageBox and so on the dialog's thread.
    return std::make_unique<GuiMessageBoxResponse>(
        std::move(text), FormatMessageId(201, {engine_.ProductName()}),
        [this, style](const std::string& shown, const std::string& caption) {
            return MessageBox(shown, caption, style);
        });
}

std::unique_ptr<MessageBoxResponse> WinGui::AskYesNoWarning(std::string text) {
    return Question(std::move(text), kMbYesNo | kMbIconWarning);
}

std::unique_ptr<MessageBoxResponse> WinGui::AskYesNoError(std::string text) {
    return Question(std::move(text), kMbYesNo | kMbIconError);
}

std::unique_ptr<MessageBoxResponse> WinGui::AskRetryCancel(std::string text) {
    return Question(std::move(text), kMbRetryCancel | kMbIconWarning);
}

bool WinGui::PromptConfigName(std::string& name) {
    return SendToThreadOf(&dialog_, [&name] {
        // The prompt starts from the name passed in, and name changes only on acceptance, so a
        // cancel leaves the caller's value as it was.
        csdNamedConfigDlg prompt(name);
        if (prompt.exec() != QDialog::Accepted) {
            return false;
        }
        name = prompt.Name();
        return true;
    });
}

bool WinGui::PromptSerialNumber(std::string& serialNo, std::string& comPort) {
    return SendToThreadOf(&dialog_, [this, &serialNo, &comPort] {
        // Same in/out pattern: both outputs stay untouched unless the dialog is accepted.
        CsdConfigDlg prompt(engine_);
        if (prompt.exec() != QDialog::Accepted) {
            return false;
        }
        serialNo = prompt.SerialNo();
        comPort = prompt.ComPort();
        return true;
    });
}
