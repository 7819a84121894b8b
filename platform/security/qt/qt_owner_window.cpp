// Message boxes and the credential dialog with Qt.
#include "platform/security/qt/qt_owner_window.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdlib>

#include "platform/base/last_error.h"
#include "platform/security/qt/credential_dialog.h"
#include "platform/security/secure_buffer.h"
#include "platform/security/wide_text.h"

namespace platform {
namespace {

bool EnvironmentSet(const char* name) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as not set.
    return value != nullptr && *value != '\0';
}

QString WindowText(const std::string& text) {
    return QString::fromStdString(text).remove(QLatin1Char('\r'));
}

// Wipes the characters of a string the dialog handed out, where they lie.
void WipeString(QString& text) {
    // A QString may share its buffer with other copies. Detaching gives this one its own buffer,
    // so the zeros land in the text this string holds without changing any other QString.
    text.detach();
    // size() counts QChars, so the byte count is twice it; for example, 8 characters wipe 16
    // bytes.
    SecureZero(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

}  // namespace

QtOwnerWindow::QtOwnerWindow() = default;
QtOwnerWindow::~QtOwnerWindow() = default;

bool QtOwnerWindow::HasDisplay() {
    return EnvironmentSet("QT_QPA_PLATFORM") || EnvironmentSet("DISPLAY") ||
           EnvironmentSet("WAYLAND_DISPLAY");
}

bool QtOwnerWindow::EnsureApplication() {
    if (QApplication::instance() != nullptr) {
        // An existing application object that is not a QApplication cannot show widgets, so the
        // console is used instead.
        return qobject_cast<QApplication*>(QApplication::instance()) != nullptr;
    }
    if (!HasDisplay()) {
        return false;
    }
    // These are static because QApplication keeps referring to argc and argv for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "marnock-setup";
    static char* argv[] = {name, nullptr};
    // The object is made once and owned here; later calls find the instance and return before
    // reaching this line.
    application_ = std::make_unique<QApplication>(argc, argv);
    return true;
}

int QtOwnerWindow::MessageBox(const std::string& text, const std::string& caption,
                              std::uint32_t type) {
    if (!EnsureApplication()) {
        return console_.MessageBox(text, caption, type);
    }
    // The icon is the field picked out by the 0xF0 mask and compared whole, so button bits do not
    // matter; any other icon value shows no icon.
    const QMessageBox::Icon icon = (type & 0xF0) == kMessageBoxIconError     ? QMessageBox::Critical
                                   : (type & 0xF0) == kMessageBoxIconWarning ? QMessageBox::Warning
                                                                             : QMessageBox::NoIcon;
    QMessageBox box(icon, WindowText(caption), WindowText(text), QMessageBox::Ok);
    box.exec();
    // The box has only an OK button, so this always reports OK whatever buttons the type asked
    // for.
    return kMessageBoxIdOk;
}

std::uint32_t QtOwnerWindow::PromptForCredentials(const CredUiInfo& info,
                                                  std::wstring_view targetName,
                                                  std::uint32_t authError, wchar_t* userName,
                                                  std::size_t userNameChars, wchar_t* password,
                                                  std::size_t passwordChars, std::uint32_t flags) {
    if (!EnsureApplication()) {
        return console_.PromptForCredentials(info, targetName, authError, userName, userNameChars,
                                             password, passwordChars, flags);
    }
    // A reason is shown only when a previous attempt failed with an error.
    const QString reason =
        authError != kErrorSuccess ? QString::fromStdString(SystemErrorText(authError)) : QString();
    // The caller's userName buffer must hold a zero-terminated name, which seeds the field. Each
    // limit is the buffer size minus one for the terminator.
    CredentialDialog dialog(
        WindowText(info.captionText), WindowText(info.messageText), reason,
        QString::fromStdWString(std::wstring(userName)), static_cast<int>(userNameChars - 1),
        static_cast<int>(passwordChars - 1), (flags & kCredUiFlagsValidateUsername) != 0);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // The password is copied out and the field emptied straight after the dialog closes, whether
    // it was accepted or not.
    QString typedPassword = dialog.Password();
    dialog.ClearPassword();
    if (!accepted) {
        WipeString(typedPassword);
        // On cancel, the caller's buffers are left unchanged.
        return kErrorCancelled;
    }
    const QString typedName = dialog.UserName();
    const QByteArray nameBytes = typedName.toUtf8();
    CopyUtf8ToWide(
        std::string_view(nameBytes.constData(), static_cast<std::size_t>(nameBytes.size())),
        userName, userNameChars);
    QByteArray passwordBytes = typedPassword.toUtf8();
    CopyUtf8ToWide(
        std::string_view(passwordBytes.constData(), static_cast<std::size_t>(passwordBytes.size())),
        password, passwordChars);
    // The UTF-8 copy made only for the conversion is wiped as soon as it has been used.
    SecureZero(passwordBytes.data(), static_cast<std::size_t>(passwordBytes.size()));
    WipeString(typedPassword);
    return kErrorSuccess;
}

}  // namespace platform
