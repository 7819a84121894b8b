// The console front end's output and preset answers, and the dialog answers' meaning.
#include <gtest/gtest.h>
#include <cstdio>

#include "tests/support/scratch.h"
#include "ui/console_ui.h"
#include "ui/message_box_response.h"

namespace {

// Collects what the console front end prints, in a file of the test's own opened in binary mode,
// so that the line ends read back as they were written on both systems.
class Console {
public:
    // scratch_ is declared before file_, and members are built in declaration order, so its folder
    // exists when this initializer uses scratch_.Dir(). The "w+b" mode creates the file empty and
    // open for both writing and reading. If fopen fails, file_ stays null and the destructor skips
    // fclose.
    Console() : file_(std::fopen((scratch_.Dir() + "/console.txt").c_str(), "w+b")) {}
    ~Console() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    std::FILE* File() { return file_; }
    // C requires a flush or a seek between writing and reading on the same stream. So this
    // flushes, rewinds and reads everything, then seeks to the end so the front end's next output
    // is appended after the text already read.
    std::string Text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
            text.append(buffer, n);
        }
        std::fseek(file_, 0, SEEK_END);
        return text;
    }

private:
    // Must stay above file_. The destructor body closes the file before scratch_ is destroyed.
    testing_support::Scratch scratch_;
    std::FILE* file_;
};

TEST(ConsoleUi, PrintsWaitTextsMessagesAndProgressAsSpecified) {
    Console console;
    ConsoleUi ui(console.File());
    ui.ShowWait("Please wait %s");
    EXPECT_EQ(ui.MessageBox("Done.", "Caption", kMbIconError), 0);
    ui.ResetProgress(0);
    ui.SetProgress(0, "Copying 100% done");
    ui.CloseWait();
    ui.Finish();
    // Traced from the calls: the wait text is printed as is, with its %s untouched, and ends in
    // "\r\n". The message shows its text with no caption and no line end. The progress text gets
    // the "Action = " prefix and a "\n". ResetProgress, CloseWait and Finish add nothing.
    EXPECT_EQ(console.Text(), "Please wait %s\r\nDone.Action = Copying 100% done\n");
}

TEST(ConsoleUi, QuestionsPrintTheirTextAndNeverWait) {
    const struct {
        const char* name;
        // A pointer to a ConsoleUi member that takes the question by value and returns an owned
        // response, so one loop covers all three questions.
        std::unique_ptr<MessageBoxResponse> (ConsoleUi::*ask)(std::string);
        bool yes;
    } cases[] = {
        {"warning", &ConsoleUi::AskYesNoWarning, true},
        {"search again", &ConsoleUi::AskYesNoError, false},
        {"retry", &ConsoleUi::AskRetryCancel, false},
    };
    for (const auto& c : cases) {
        Console console;
        ConsoleUi ui(console.File());
        auto response = (ui.*c.ask)("Go on?");
        // Asking only builds the response. The text appears at Show, which returns 0 without
        // reading input. Only the warning counts as yes.
        EXPECT_EQ(console.Text(), "") << c.name;  // nothing until shown
        EXPECT_EQ(response->Show(), 0) << c.name;
        EXPECT_EQ(response->IsYes(), c.yes) << c.name;
        EXPECT_EQ(console.Text(), "Go on?") << c.name;
    }
}

TEST(ConsoleUi, KeepsTheInstallFolderAndHasNoTitleOrWindow) {
    Console console;
    ConsoleUi ui(console.File());
    std::string dir = "unchanged";
    // Before any SetInstallDir, the folder comes back empty and overwrites the caller's value.
    ui.GetInstallDir(dir);
    EXPECT_EQ(dir, "");
    ui.SetInstallDir("C:\\Program Files\\Brenmoor");
    ui.GetInstallDir(dir);
    EXPECT_EQ(dir, "C:\\Program Files\\Brenmoor");
    std::string title;
    // The console keeps no title, so GetTitle still gives an empty string and the window handle is
    // 0.
    ui.SetTitle("ignored");
    ui.GetTitle(title);
    EXPECT_EQ(title, "");
    EXPECT_EQ(ui.GetWindowHandle(), 0u);
}

TEST(GuiMessageBoxResponse, YesAndRetryArePositive) {
    const struct {
        int button;
        bool yes;
    } cases[] = {{kIdYes, true},     {kIdRetry, true}, {kIdNo, false},
                 {kIdCancel, false}, {kIdOk, false},   {0, false}};
    for (const auto& c : cases) {
        std::string shownText;
        std::string shownCaption;
        // The callable stands in for the dialog: it records what would be shown and returns the
        // case's button. Show returns that button, and IsYes is true only for kIdYes and kIdRetry.
        // The 0 case covers a dialog that returned no button.
        GuiMessageBoxResponse response("Retry?", "Product Setup",
                                       [&](const std::string& text, const std::string& caption) {
                                           shownText = text;
                                           shownCaption = caption;
                                           return c.button;
                                       });
        EXPECT_FALSE(response.IsYes());  // nothing pressed yet
        EXPECT_EQ(response.Show(), c.button);
        EXPECT_EQ(response.IsYes(), c.yes) << c.button;
        EXPECT_EQ(shownText, "Retry?");
        EXPECT_EQ(shownCaption, "Product Setup");
    }
}

}  // namespace
