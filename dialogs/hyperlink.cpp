// The hyperlink picture.
#include "dialogs/hyperlink.h"

#include <QMouseEvent>

#include "platform/shell/shell_execute.h"

CHyperlink::CHyperlink(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
}

void CHyperlink::SetUrl(const std::string& url) {
    url_ = url;
    setToolTip(QString::fromStdString(url));
}

void CHyperlink::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void CHyperlink::mouseReleaseEvent(QMouseEvent* event) {
    // A click is a press and a release on the picture, as a button's click is.
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    QLabel::mouseReleaseEvent(event);
    if (click && !url_.empty()) {
        platform::ShellExecute("open", url_, "", "", platform::kSwShowNormal);
    }
}
