// Message boxes with the style flags and button results of the Windows message box.
#pragma once

#include <string>

class QWidget;

// Shows a modal message box owned by the widget (none: an ownerless box) with the buttons and
// icon of the style flags; returns the button pressed (kIdOk, kIdYes, ...). Closing a box that
// has a Cancel or No button answers with it, as Escape does; a box with only OK answers OK.
int ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                   unsigned style);
