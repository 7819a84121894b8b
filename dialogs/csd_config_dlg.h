// The serial-number prompt, shown when the pinpad is not searched for.
#pragma once

#include <QDialog>
#include <string>

class CInstaller;
class QLineEdit;

class CsdConfigDlg : public QDialog {
public:
    // Resource 137; on OK the serial number and COM port become the engine's variables
    // "serialNo" and "comPort".
    explicit CsdConfigDlg(CInstaller& engine, QWidget* owner = nullptr);

    std::string SerialNo() const;
    std::string ComPort() const;

    void accept() override;

private:
    CInstaller& engine_;
    QLineEdit* serialNo_;
    QLineEdit* comPort_;
};
