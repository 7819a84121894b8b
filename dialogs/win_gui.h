// The dialog front end: the engine's user interface in a dialog run, forwarding to the main
// setup dialog from whichever thread the engine calls on.
#pragma once

#include <memory>
#include <string>

#include "ui/ui_interface.h"

class CInstallDlg;
class CInstaller;

class WinGui : public UIInterface {
public:
    // Over the dialog and the engine (neither owned); the engine's product name fills the
    // questions' caption.
    WinGui(CInstallDlg& dialog, CInstaller& engine) : dialog_(dialog), engine_(engine) {}

    void ShowWait(const std::string& text) override;
    // A modal box owned by the dialog; the button pressed.
    int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
    void CloseWait() override;
    void SetProductName(const std::string& name) override;
    void GetInstallDir(std::string& dir) override;
    void SetInstallDir(const std::string& dir) override;
    void SetInstalledState(bool installed, bool removeOnly) override;
    void GetTitle(std::string& title) override;
    void SetTitle(const std::string& title) override;
    void Finish() override;
    WindowHandle GetWindowHandle() override;
    void SetProgress(int position, const std::string& text) override;
    void ResetProgress(int count) override;
    std::unique_ptr<MessageBoxResponse> AskYesNoWarning(std::string text) override;
    std::unique_ptr<MessageBoxResponse> AskYesNoError(std::string text) override;
    std::unique_ptr<MessageBoxResponse> AskRetryCancel(std::string text) override;
    // The configuration-name prompt, without owner, on the dialog's thread.
    bool PromptConfigName(std::string& name) override;
    // The serial-number prompt, without owner, on the dialog's thread; it also sets the
    // engine's "serialNo" and "comPort".
    bool PromptSerialNumber(std::string& serialNo, std::string& comPort) override;

private:
    std::unique_ptr<MessageBoxResponse> Question(std::string text, unsigned style);

    CInstallDlg& dialog_;
    CInstaller& engine_;
};
