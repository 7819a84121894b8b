// The wait message's window and painting.
#include "dialogs/wait_dlg.h"

#include <qdrawutil.h>
#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFrame>

#include "dialogs/dialog_units.h"

namespace {

// The text stays this far inside the raised edge.
constexpr int kTextMargin = 7;

// Words too wide for a line are cut with an ellipsis instead of being broken up.
QString WithLongWordsElided(const QString& text, const QFontMetrics& metrics, int width) {
    // Only newlines and single spaces split the text, and the joins put them back, so line breaks
    // and runs of spaces survive; for example, with a width of 100 pixels a 160-pixel word is cut
    // to fit with a trailing ellipsis, while narrower words are left for the word wrap when drawn.
    QStringList lines = text.split('\n');
    for (QString& line : lines) {
        QStringList words = line.split(' ');
        for (QString& word : words) {
            if (metrics.horizontalAdvance(word) > width) {
                word = metrics.elidedText(word, Qt::ElideRight, width);
            }
        }
        line = words.join(' ');
    }
    return lines.join('\n');
}

}  // namespace

CWaitDlg::CWaitDlg(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setObjectName("129");
    // Together with the no-focus window flag, this keeps keyboard focus where it was when the
    // message appears.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(DialogUnits(QApplication::font()).Size(202, 38));
}

void CWaitDlg::SetText(const QString& text) {
    text_ = text;
    // The title is never shown; it names the window for tools that list windows.
    setWindowTitle(text);
    update();
}

void CWaitDlg::ShowCentred() {
    if (isVisible()) {
        // Already shown: the window keeps its place and only repaints with the current text.
        update();
        return;
    }
    const QWidget* owner = parentWidget();
    QRect area;
    if (owner != nullptr && owner->isVisible()) {
        area = owner->frameGeometry();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    if (area.isValid()) {
        // Moves the top-left so both centres meet: a 300 x 60 window has rect().center() at (149,
        // 29), so over a frame centred at (500, 400) it lands at (351, 371); with neither a
        // visible owner nor a screen it keeps its position.
        move(area.center() - rect().center());
    }
    show();
    raise();
}

void CWaitDlg::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().button());
    qDrawWinPanel(&painter, rect(), palette(), false);
    // 2 for the panel's edge plus the margin takes 9 pixels off each side, so a 300 x 60 window
    // leaves 282 x 42 for text.
    const QRect inside =
        rect().adjusted(2 + kTextMargin, 2 + kTextMargin, -2 - kTextMargin, -2 - kTextMargin);
    const QFont font = QApplication::font("QMessageBox");
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::ButtonText));
    const QFontMetrics metrics(font);
    const QString shown = WithLongWordsElided(text_, metrics, inside.width());
    const int flags = Qt::AlignCenter | Qt::TextWordWrap;
    // The wrapped text is measured within the inner width, then that rectangle is centred on the
    // whole window before drawing.
    QRect measured = metrics.boundingRect(inside, flags, shown);
    measured.moveCenter(rect().center());
    painter.drawText(measured, flags, shown);
}
