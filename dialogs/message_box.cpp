// Message boxes with Windows style flags.
#include "dialogs/message_box.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QString>
#include <utility>
#include <vector>

#include "ui/ui_interface.h"

namespace {

// Button sets and icons, numbered as the style flags number them.
constexpr unsigned kButtonMask = 0x0F;
// kMbIconError and kMbIconWarning come from the UI interface; the two other icon values are named
// here.
constexpr unsigned kIconMask = 0xF0;
constexpr unsigned kIconQuestion = 0x20;
constexpr unsigned kIconInformation = 0x40;
constexpr int kIdAbort = 3;
constexpr int kIdIgnore = 5;

using ButtonList = std::vector<std::pair<QMessageBox::StandardButton, int>>;

ButtonList ButtonsOf(unsigned style) {
    // The low four bits pick the set: style 0x24 gives 4, Yes and No, and its 0x20 gives the
    // question icon.
    switch (style & kButtonMask) {
        case 1:
            return {{QMessageBox::Ok, kIdOk}, {QMessageBox::Cancel, kIdCancel}};
        case 2:
            return {{QMessageBox::Abort, kIdAbort},
                    {QMessageBox::Retry, kIdRetry},
                    {QMessageBox::Ignore, kIdIgnore}};
        case 3:
            return {{QMessageBox::Yes, kIdYes},
                    {QMessageBox::No, kIdNo},
                    {QMessageBox::Cancel, kIdCancel}};
        case 4:
            return {{QMessageBox::Yes, kIdYes}, {QMessageBox::No, kIdNo}};
        case 5:
            return {{QMessageBox::Retry, kIdRetry}, {QMessageBox::Cancel, kIdCancel}};
        // Zero and the values 6 to 15 give OK alone.
        default:
            return {{QMessageBox::Ok, kIdOk}};
    }
}

QMessageBox::Icon IconOf(unsigned style) {
    switch (style & kIconMask) {
        case kMbIconError:
            return QMessageBox::Critical;
        case kIconQuestion:
            return QMessageBox::Question;
        case kMbIconWarning:
            return QMessageBox::Warning;
        case kIconInformation:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

}  // namespace

int ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                   unsigned style) {
    QMessageBox box(IconOf(style), QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::NoButton, owner);
    // Texts come from configurations and servers: shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    const ButtonList buttons = ButtonsOf(style);
    for (const auto& [button, id] : buttons) {
        box.addButton(button);
    }
    // The first button is the default, as in the Windows boxes.
    box.setDefaultButton(buttons.front().first);
    box.exec();
    // This is null when the box was closed without pressing a button.
    const QAbstractButton* pressed = box.clickedButton();
    for (const auto& [button, id] : buttons) {
        if (pressed != nullptr && pressed == box.button(button)) {
            return id;
        }
    }
    // Closed without a button: the box's escape answer.
    for (const auto& [button, id] : buttons) {
        // The first Cancel or No in list order wins, so a Yes, No and Cancel box answers No.
        if (id == kIdCancel || id == kIdNo) {
            return id;
        }
    }
    // Abort, Retry and Ignore, which has neither Cancel nor No, answers kIdCancel.
    return buttons.size() == 1 ? buttons.front().second : kIdCancel;
}
