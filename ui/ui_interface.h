// The engine's only way to the user: what it shows, asks and reports, for either front end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/message_box_response.h"

// A front end's main window; 0 when there is none.
using WindowHandle = std::uintptr_t;

// Message-box styles and the buttons a box returns, with the values the boxes use.
enum MessageBoxStyle : unsigned {
    kMbOk = 0x00,
    kMbRetryCancel = 0x05,
    kMbYesNo = 0x04,
    kMbIconError = 0x10,
    kMbIconWarning = 0x30,
};
enum MessageBoxButton : int {
    kIdOk = 1,
    kIdCancel = 2,
    kIdRetry = 4,
    kIdYes = 6,
    kIdNo = 7,
};

class UIInterface {
public:
    virtual ~UIInterface() = default;

    virtual void ShowWait(const std::string& text) = 0;
    virtual int MessageBox(const std::string& text, const std::string& caption, unsigned style) = 0;
    virtual void CloseWait() = 0;
    virtual void SetProductName(const std::string& name) = 0;
    virtual void GetInstallDir(std::string& dir) = 0;
    virtual void SetInstallDir(const std::string& dir) = 0;
    virtual void SetInstalledState(bool installed, bool removeOnly) = 0;
    virtual void GetTitle(std::string& title) = 0;
    virtual void SetTitle(const std::string& title) = 0;
    virtual void Finish() = 0;
    virtual WindowHandle GetWindowHandle() = 0;
    virtual void SetProgress(int position, const std::string& text) = 0;
    virtual void ResetProgress(int count) = 0;
    // Questions: the caller shows the answer object, reads it and lets it go.
    virtual std::unique_ptr<MessageBoxResponse> AskYesNoWarning(std::string text) = 0;
    virtual std::unique_ptr<MessageBoxResponse> AskYesNoError(std::string text) = 0;
    virtual std::unique_ptr<MessageBoxResponse> AskRetryCancel(std::string text) = 0;
    // The configuration-name prompt of the named-configuration mode: true with the name when the
    // user confirmed one, false to keep the name as it is.
    virtual bool PromptConfigName(std::string& name) = 0;
    // The serial-number prompt, when the pinpad is not searched for: true with the serial
    // number and COM port the user typed, false when cancelled.
    virtual bool PromptSerialNumber(std::string& serialNo, std::string& comPort) = 0;
};
