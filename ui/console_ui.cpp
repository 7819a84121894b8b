// The console front end.
#include "ui/console_ui.h"

// Several threads may print at once; the lock keeps each caller's text whole in the stream, and
// the flush makes it reach the stream before Print returns.
void ConsoleUi::Print(const std::string& text) {
    std::lock_guard lock(outLock_);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
}

void ConsoleUi::ShowWait(const std::string& text) {
    // Wait texts end with CRLF, while SetProgress ends its lines with a bare "\n".
    Print(text + "\r\n");
}

int ConsoleUi::MessageBox(const std::string& text, const std::string& /*caption*/,
                          unsigned /*style*/) {
    Print(text);
    // 0 means no button was pressed. Caption and style play no part in a console run.
    return 0;
}

void ConsoleUi::SetProgress(int /*position*/, const std::string& text) {
    Print("Action = " + text + "\n");
}

std::unique_ptr<MessageBoxResponse> ConsoleUi::Preset(std::string text, bool answer) {
    // The printer captures this, so the returned answer must not outlive this ConsoleUi.
    return std::make_unique<ConsoleMessageBoxResponse>(
        std::move(text), answer, [this](const std::string& shown) { MessageBox(shown, {}, 0); });
}

std::unique_ptr<MessageBoxResponse> ConsoleUi::AskYesNoWarning(std::string text) {
    return Preset(std::move(text), true);
}

std::unique_ptr<MessageBoxResponse> ConsoleUi::AskYesNoError(std::string text) {
    return Preset(std::move(text), false);
}

std::unique_ptr<MessageBoxResponse> ConsoleUi::AskRetryCancel(std::string text) {
    return Preset(std::move(text), false);
}
