// The licence dialog.
#include "dialogs/license_dlg.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimerEvent>

#include "dialogs/dialog_units.h"

namespace {

constexpr int kLicenseTimerMs = 100;
constexpr const char* kDocument = ":/marnock/license.html";

}  // namespace

QString CLicenseDlg::LicenseDocument() {
    QFile file(kDocument);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

CLicenseDlg::CLicenseDlg(QWidget* owner, const QString& document) : QDialog(owner) {
    setObjectName("135");
    setWindowTitle("End User License Agreement");
    const DialogUnits du(QApplication::font());
    setFixedSize(du.Size(390, 230));

    auto* intro = new QLabel(
        "To proceed with the installation, you must read and accept this license agreement. "
        "Please read it carefully.",
        this);
    intro->setWordWrap(true);
    intro->setGeometry(du.Rect(7, 7, 376, 18));

    text_ = new QTextBrowser(this);
    text_->setObjectName("1018");
    text_->setGeometry(du.Rect(7, 28, 376, 150));
    text_->setReadOnly(true);
    text_->setOpenLinks(false);
    // Read with the keyboard too: arrows, Page Down and Ctrl+End move through the text.
    text_->setTextInteractionFlags(Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard);
    text_->setLineWrapMode(QTextEdit::WidgetWidth);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_->setHtml(document);

    auto* note = new QLabel(
        "Note: The \"Yes, I Accept\" button will be disabled until you have reached the bottom "
        "of the license agreement.",
        this);
    note->setWordWrap(true);
    note->setGeometry(du.Rect(7, 183, 376, 18));

    accept_ = new QPushButton("&Yes, I Accept", this);
    accept_->setObjectName("1");
    accept_->setGeometry(du.Rect(216, 207, 80, 16));
    accept_->setEnabled(false);
    accept_->setDefault(true);
    decline_ = new QPushButton("&No, I Do Not Accept", this);
    decline_->setObjectName("2");
    decline_->setGeometry(du.Rect(303, 207, 80, 16));

    connect(accept_, &QPushButton::clicked, this, &QDialog::accept);
    connect(decline_, &QPushButton::clicked, this, &QDialog::reject);
    QScrollBar* bar = text_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] { EnableAtBottom(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { EnableAtBottom(); });

    ToStart();
    text_->setFocus();
    timerId_ = startTimer(kLicenseTimerMs);
}

void CLicenseDlg::ToStart() {
    text_->moveCursor(QTextCursor::Start);
    text_->verticalScrollBar()->setValue(0);
}

void CLicenseDlg::EnableAtBottom() {
    // Reading starts after the first tick: the layout of the text may scroll it before that.
    if (!firstTick_ || !isVisible() || accept_->isEnabled()) {
        return;
    }
    // The last line in view is the bottom, whether or not the margin below it is.
    const QScrollBar* bar = text_->verticalScrollBar();
    if (bar->maximum() - bar->value() <= text_->fontMetrics().height()) {
        accept_->setEnabled(true);
    }
}

void CLicenseDlg::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timerId_) {
        QDialog::timerEvent(event);
        return;
    }
    // The first tick counts once the text is on screen and laid out.
    if (!isVisible()) {
        return;
    }
    killTimer(timerId_);
    timerId_ = 0;
    ToStart();
    firstTick_ = true;
    // A text that fits needs no scrolling.
    EnableAtBottom();
}
