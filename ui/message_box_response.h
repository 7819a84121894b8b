// Answers to yes/no and retry/cancel questions, asked in a dialog or preset in a console run.
#pragma once

#include <functional>
#include <string>

class MessageBoxResponse {
public:
    explicit MessageBoxResponse(std::string text) : text_(std::move(text)) {}
    MessageBoxResponse(const MessageBoxResponse&) = delete;
    MessageBoxResponse& operator=(const MessageBoxResponse&) = delete;
    virtual ~MessageBoxResponse() = default;

    // Presents the question; the button pressed, or 0 when nothing was pressed.
    virtual int Show() = 0;
    // Whether the answer is the positive one.
    virtual bool IsYes() = 0;

    const std::string& Text() const { return text_; }

protected:
    std::string text_;
};

// A question shown in a message box of the dialog front end.
class GuiMessageBoxResponse : public MessageBoxResponse {
public:
    // Shows a message box for a text and caption, with the style fixed when the question was
    // made; returns the button pressed.
    using Presenter = std::function<int(const std::string& text, const std::string& caption)>;

    GuiMessageBoxResponse(std::string text, std::string caption, Presenter present)
        : MessageBoxResponse(std::move(text)),
          caption_(std::move(caption)),
          present_(std::move(present)) {}

    int Show() override;
    // Yes in a yes/no box, Retry in a retry/cancel box.
    bool IsYes() override;

private:
    std::string caption_;
    Presenter present_;
    int button_ = 0;
};

// A question of the console run: printed, and answered by itself.
class ConsoleMessageBoxResponse : public MessageBoxResponse {
public:
    // Prints a text (through the console front end's MessageBox).
    using Printer = std::function<void(const std::string& text)>;

    ConsoleMessageBoxResponse(std::string text, bool answer, Printer present)
        : MessageBoxResponse(std::move(text)), present_(std::move(present)), answer_(answer) {}

    int Show() override;
    bool IsYes() override { return answer_; }

private:
    Printer present_;
    bool answer_;
};
