// A front end that records what the engine shows and answers questions as told.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/ui_interface.h"

namespace testing_support {

// Fake front end for tests: each call that shows or asks something appends a tagged string such as
// "box:..." or "progress:..." to events, so a test can check the order. Answers come from the
// public fields, which a test sets before the engine runs.
class RecordingUi : public UIInterface {
public:
    // The arguments of one MessageBox call, kept unchanged alongside its "box:" event.
    struct Box {
        std::string text;
        std::string caption;
        unsigned style;
    };

    std::vector<std::string> events;
    std::vector<Box> boxes;
    // What every MessageBox call returns, whatever its style.
    int button = kIdOk;
    // GetInstallDir reads this and SetInstallDir overwrites it, so a folder the engine sets is the
    // one it reads back.
    std::string installDir;
    // Every response built by Ask carries this same answer, whether the question is a warning, an
    // error or a retry.
    bool answer = true;

    void ShowWait(const std::string& text) override { events.push_back("wait:" + text); }
    int MessageBox(const std::string& text, const std::string& caption, unsigned style) override {
        events.push_back("box:" + text);
        boxes.push_back({text, caption, style});
        return button;
    }
    void CloseWait() override { events.push_back("close"); }
    void SetProductName(const std::string&) override {}
    void GetInstallDir(std::string& dir) override { dir = installDir; }
    void SetInstallDir(const std::string& dir) override { installDir = dir; }
    void SetInstalledState(bool, bool) override {}
    void GetTitle(std::string&) override {}
    void SetTitle(const std::string&) override {}
    void Finish() override { events.push_back("finish"); }
    // A constant value, not a real window.
    WindowHandle GetWindowHandle() override { return 0x1234; }
    void SetProgress(int, const std::string& text) override {
        events.push_back("progress:" + text);
    }
    void ResetProgress(int) override {}
    std::unique_ptr<MessageBoxResponse> AskYesNoWarning(std::string text) override {
        return Ask("warning", std::move(text));
    }
    std::unique_ptr<MessageBoxResponse> AskYesNoError(std::string text) override {
        return Ask("error", std::move(text));
    }
    std::unique_ptr<MessageBoxResponse> AskRetryCancel(std::string text) override {
        return Ask("retry", std::move(text));
    }

    // The name typed into the configuration-name prompt; none: the prompt is cancelled.
    std::optional<std::string> configName;
    bool PromptConfigName(std::string& name) override {
        // Recorded before it is overwritten, so the event shows the name the engine offered.
        events.push_back("prompt:" + name);
        if (!configName) {
            return false;
        }
        name = *configName;
        return true;
    }

    // The serial number typed into the serial-number prompt; none: the prompt is cancelled.
    std::optional<std::string> serialNo;
    bool PromptSerialNumber(std::string& serial, std::string& comPort) override {
        events.push_back("serial prompt");
        if (!serialNo) {
            return false;
        }
        serial = *serialNo;
        // The port is fixed at "1" on acceptance; on cancel both outputs are left as the caller
        // passed them.
        comPort = "1";
        return true;
    }

private:
    // Logs "kind:text", for example "warning:Disk full", before text is moved into the response.
    std::unique_ptr<MessageBoxResponse> Ask(const std::string& kind, std::string text) {
        events.push_back(kind + ":" + text);
        return std::make_unique<ConsoleMessageBoxResponse>(std::move(text), answer, nullptr);
    }
};

}  // namespace testing_support
