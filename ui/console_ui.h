// The console front end of a silent run: prints to standard output, answers questions itself.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "ui/ui_interface.h"

class ConsoleUi : public UIInterface {
public:
    // Writes to the given stream; standard output unless a test hands in another.
    explicit ConsoleUi(std::FILE* out = stdout) : out_(out) {}

    void ShowWait(const std::string& text) override;
    int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
    void CloseWait() override {}
    void SetProductName(const std::string& /*name*/) override {}
    void GetInstallDir(std::string& dir) override { dir = installDir_; }
    void SetInstallDir(const std::string& dir) override { installDir_ = dir; }
    void SetInstalledState(bool /*installed*/, bool /*removeOnly*/) override {}
    void GetTitle(std::string& /*title*/) override {}
    void SetTitle(const std::string& /*title*/) override {}
    void Finish() override {}
    WindowHandle GetWindowHandle() override { return 0; }
    void SetProgress(int position, const std::string& text) override;
    void ResetProgress(int /*count*/) override {}
    // Go on regardless: yes.
    std::unique_ptr<MessageBoxResponse> AskYesNoWarning(std::string text) override;
    // Search again: no, so an unattended run never loops.
    std::unique_ptr<MessageBoxResponse> AskYesNoError(std::string text) override;
    // Try again: no.
    std::unique_ptr<MessageBoxResponse> AskRetryCancel(std::string text) override;
    // Nobody is there to type a name: the name stays as the command line gave it.
    bool PromptConfigName(std::string& /*name*/) override { return false; }
    // Nor a serial number: the step that needs one cannot go on.
    bool PromptSerialNumber(std::string& /*serialNo*/, std::string& /*comPort*/) override {
        return false;
    }

private:
    void Print(const std::string& text);
    std::unique_ptr<MessageBoxResponse> Preset(std::string text, bool answer);

    std::FILE* out_;
    std::mutex outLock_;
    std::string installDir_;
};
