// The credential dialog.
#include "platform/security/qt/credential_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/base/last_error.h"
#include "platform/security/credentials.h"

namespace platform {

// Every widget is parented to the dialog, so Qt deletes them with it; the field pointers are kept
// only for the accessors and accept.
CredentialDialog::CredentialDialog(const QString& caption, const QString& message,
                                   const QString& reason, const QString& userName, int maxUserChars,
                                   int maxPasswordChars, bool validateUserName, QWidget* parent)
    : QDialog(parent), validateUserName_(validateUserName) {
    setWindowTitle(caption);
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    // Carriage returns are dropped so a CR LF line end shows as a single line break.
    auto* messageLabel = new QLabel(QString(message).remove(QLatin1Char('\r')), this);
    messageLabel->setObjectName(QStringLiteral("message"));
    messageLabel->setWordWrap(true);
    layout->addWidget(messageLabel);

    auto* reasonLabel = new QLabel(reason, this);
    reasonLabel->setObjectName(QStringLiteral("reason"));
    reasonLabel->setWordWrap(true);
    // A first prompt has no reason, so its label is hidden and leaves no blank line.
    reasonLabel->setVisible(!reason.isEmpty());
    layout->addWidget(reasonLabel);

    auto* form = new QFormLayout();
    userEdit_ = new QLineEdit(userName, this);
    userEdit_->setObjectName(QStringLiteral("userName"));
    // Callers pass their buffer size minus one, so a full field still leaves room for the
    // terminating zero.
    userEdit_->setMaxLength(maxUserChars);
    passwordEdit_ = new QLineEdit(this);
    passwordEdit_->setObjectName(QStringLiteral("password"));
    passwordEdit_->setEchoMode(QLineEdit::Password);
    passwordEdit_->setMaxLength(maxPasswordChars);
    form->addRow(tr("&User name:"), userEdit_);
    form->addRow(tr("&Password:"), passwordEdit_);
    layout->addLayout(form);

    errorLabel_ = new QLabel(this);
    errorLabel_->setObjectName(QStringLiteral("error"));
    errorLabel_->setVisible(false);
    layout->addWidget(errorLabel_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    okButton_ = buttons->button(QDialogButtonBox::Ok);
    // accepted goes to the overriding accept, so the name check runs for both the OK button and
    // Enter.
    connect(buttons, &QDialogButtonBox::accepted, this, &CredentialDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CredentialDialog::reject);
    layout->addWidget(buttons);

    // The name is the field to type into unless it is already filled in.
    if (userName.isEmpty()) {
        userEdit_->setFocus();
    } else {
        passwordEdit_->setFocus();
    }
}

QString CredentialDialog::UserName() const {
    return userEdit_->text();
}

QString CredentialDialog::Password() const {
    return passwordEdit_->text();
}

void CredentialDialog::ClearPassword() {
    passwordEdit_->clear();
}

void CredentialDialog::accept() {
    // When the name is refused, the dialog stays open, shows the system's text for an invalid
    // account name and puts the cursor back in the name field. The label stays shown until the
    // dialog closes.
    if (validateUserName_ && !IsValidPromptUserName(UserName().toStdWString())) {
        errorLabel_->setText(QString::fromStdString(SystemErrorText(kErrorInvalidAccountName)));
        errorLabel_->setVisible(true);
        userEdit_->setFocus();
        return;
    }
    // Only a name that passes, or any name when no check was asked for, closes the dialog as
    // accepted.
    QDialog::accept();
}

}  // namespace platform
