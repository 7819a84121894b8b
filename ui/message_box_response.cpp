// Answers to the engine's questions.
#include "ui/message_box_response.h"

#include "ui/ui_interface.h"

int GuiMessageBoxResponse::Show() {
    // Without a presenter nothing is shown and button_ stays 0, so IsYes gives false.
    button_ = present_ ? present_(text_, caption_) : 0;
    return button_;
}

bool GuiMessageBoxResponse::IsYes() {
    return button_ == kIdYes || button_ == kIdRetry;
}

int ConsoleMessageBoxResponse::Show() {
    if (present_) {
        present_(text_);
    }
    // No button is pressed here; IsYes alone gives the preset answer.
    return 0;
}
