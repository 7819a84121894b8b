// The credential dialog of a dialog run: caption, message, the reason for asking again, a user
// name and a password that is not shown.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace platform {

class CredentialDialog : public QDialog {
public:
    // maxUserChars and maxPasswordChars: the most characters each field takes.
    CredentialDialog(const QString& caption, const QString& message, const QString& reason,
                     const QString& userName, int maxUserChars, int maxPasswordChars,
                     bool validateUserName, QWidget* parent = nullptr);

    QString UserName() const;
    // The typed password; the field is emptied by ClearPassword once it has been copied out.
    QString Password() const;
    void ClearPassword();

    // For tests: the fields, the buttons and the line that says why a name was refused.
    QLineEdit* UserNameEdit() const { return userEdit_; }
    QLineEdit* PasswordEdit() const { return passwordEdit_; }
    QPushButton* OkButton() const { return okButton_; }
    QLabel* ErrorLabel() const { return errorLabel_; }

    void accept() override;

private:
    QLineEdit* userEdit_;
    QLineEdit* passwordEdit_;
    QPushButton* okButton_;
    QLabel* errorLabel_;
    bool validateUserName_;
};

}  // namespace platform
