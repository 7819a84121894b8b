// The serial-number prompt.
#include "dialogs/csd_config_dlg.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "dialogs/dialog_units.h"
#include "dialogs/message_box.h"
#include "engine/installer.h"

CsdConfigDlg::CsdConfigDlg(CInstaller& engine, QWidget* owner) : QDialog(owner), engine_(engine) {
    setObjectName("137");
    // Every size and rectangle below goes through DialogUnits built from the application font, and
    // each widget's object name is its resource number.
    const DialogUnits du(QApplication::font());
    setFixedSize(du.Size(186, 66));

    auto* serialLabel = new QLabel("Serial No", this);
    serialLabel->setObjectName("1019");
    serialLabel->setGeometry(du.Rect(7, 9, 50, 8));
    serialNo_ = new QLineEdit(this);
    serialNo_->setObjectName("1020");
    serialNo_->setGeometry(du.Rect(60, 7, 119, 14));
    serialLabel->setBuddy(serialNo_);

    // The port is not asked for: the pinpad is on the first port unless setup is told
    // otherwise.
    auto* portLabel = new QLabel("COM Port", this);
    portLabel->setObjectName("1021");
    portLabel->setGeometry(du.Rect(7, 27, 50, 8));
    portLabel->hide();
    // Starts as "1"; hidden, it can change only from code, and its validator lets through digits
    // only, the empty string included.
    comPort_ = new QLineEdit("1", this);
    comPort_->setObjectName("1022");
    comPort_->setGeometry(du.Rect(60, 25, 40, 14));
    comPort_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), comPort_));
    comPort_->hide();

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setGeometry(du.Rect(75, 45, 50, 14));
    // Enter presses OK.
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("2");
    cancel->setGeometry(du.Rect(129, 45, 50, 14));
    // OK goes to this class's accept, so the serial check runs; Cancel closes without setting any
    // variable.
    connect(ok, &QPushButton::clicked, this, &CsdConfigDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    serialNo_->setFocus();
}

std::string CsdConfigDlg::SerialNo() const {
    return serialNo_->text().toStdString();
}

std::string CsdConfigDlg::ComPort() const {
    return comPort_->text().toStdString();
}

void CsdConfigDlg::accept() {
    const std::string serialNo = SerialNo();
    // Only an empty field is refused; spaces alone count as a serial number. The dialog stays open
    // with focus back in the field.
    if (serialNo.empty()) {
        ShowMessageBox(this, "Please enter Pinpad serial number",
                       QApplication::applicationName().toStdString(), 0);
        serialNo_->setFocus();
        return;
    }
    // Set before the dialog closes, so both variables are in place when exec returns.
    engine_.SetVariable("serialNo", serialNo);
    engine_.SetVariable("comPort", ComPort());
    QDialog::accept();
}
