// The licence agreement: read-only text that must be scrolled to its end before it can be
// accepted.
#pragma once

#include <QDialog>
#include <QString>

class QPushButton;
class QTextBrowser;

class CLicenseDlg : public QDialog {
public:
    // The product's licence document (HTML) from the program's resources.
    static QString LicenseDocument();

    // Resource 135 over the owner, showing the document.
    explicit CLicenseDlg(QWidget* owner, const QString& document = LicenseDocument());

    QTextBrowser* Text() const { return text_; }
    QPushButton* AcceptButton() const { return accept_; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void ToStart();
    void EnableAtBottom();

    QTextBrowser* text_;
    QPushButton* accept_;
    QPushButton* decline_;
    int timerId_ = 0;
    bool firstTick_ = false;
};
