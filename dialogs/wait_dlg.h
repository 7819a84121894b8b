// The wait message: a borderless window that shows one text while a long step runs.
#pragma once

#include <QString>
#include <QWidget>

class CWaitDlg : public QWidget {
public:
    // Resource 129: 202 x 38 dialog units, centred over the owner (or the screen without one).
    explicit CWaitDlg(QWidget* owner);

    void SetText(const QString& text);
    const QString& Text() const { return text_; }
    // Shows the window centred, or repaints it with the new text when it is shown.
    void ShowCentred();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};
