// The credential dialog and message boxes of a dialog run, on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "platform/base/last_error.h"
#include "platform/security/qt/credential_dialog.h"
#include "platform/security/qt/qt_owner_window.h"

namespace {

// One QApplication serves the whole suite. It is made before the first test and deleted after the
// last.
class CredentialDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Set before the application is made, so no display is needed.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Static because QApplication keeps references to argc and argv for its whole life.
        static int argc = 1;
        static char name[] = "credential_dialog_test";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
    }

    // Runs the action on the modal window once it shows.
    static void WhenModalShows(std::function<void(QWidget*)> action) {
        // Polls every 10 ms for the active modal widget. The prompt under test blocks in its own
        // modal loop, and this timer fires inside that loop once the window shows.
        auto* timer = new QTimer();
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [timer, action] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                // Stopped and queued for deletion before the action runs, so the action runs once
                // even if it opens another modal.
                timer->stop();
                timer->deleteLater();
                action(modal);
            }
        });
        timer->start();
    }

    static inline QApplication* app = nullptr;
};

TEST_F(CredentialDialogTest, ShowsTheTextsAndHidesThePassword) {
    // The texts come with CRLF line ends, and the dialog must show plain LF. 512 and 255 are the
    // field limits, checked below as maxLength.
    platform::CredentialDialog dialog("Install Program As Other User", "First.\r\n\r\nSecond.",
                                      "The user name or password is incorrect.", "SHOP\\bob", 512,
                                      255, true);
    EXPECT_EQ(dialog.windowTitle(), "Install Program As Other User");
    // Named children are looked up by object name.
    EXPECT_EQ(dialog.findChild<QLabel*>("message")->text(), "First.\n\nSecond.");
    EXPECT_EQ(dialog.findChild<QLabel*>("reason")->text(),
              "The user name or password is incorrect.");
    EXPECT_EQ(dialog.UserNameEdit()->text(), "SHOP\\bob");
    EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.UserNameEdit()->maxLength(), 512);
    EXPECT_EQ(dialog.PasswordEdit()->maxLength(), 255);
}

TEST_F(CredentialDialogTest, RefusesANameThatIsNoAccountsUntilItIsMended) {
    platform::CredentialDialog dialog("c", "m", "", "", 512, 255, true);
    dialog.show();
    QTest::keyClicks(dialog.UserNameEdit(), "\\bob");
    QTest::keyClicks(dialog.PasswordEdit(), "pw");
    // The first click must leave the dialog open with the invalid-account-name text shown.
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.ErrorLabel()->isHidden());
    EXPECT_EQ(dialog.ErrorLabel()->text().toStdString(),
              platform::SystemErrorText(platform::kErrorInvalidAccountName));
    // Once the field holds a principal-form name, the same click closes the dialog as accepted.
    dialog.UserNameEdit()->clear();
    QTest::keyClicks(dialog.UserNameEdit(), "bob@shop");
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.UserName(), "bob@shop");
}

TEST_F(CredentialDialogTest, ThePromptFillsTheBuffersOrIsCancelled) {
    platform::QtOwnerWindow owner;
    // The name buffer starts filled. The prompt must show that name in its field and write it back
    // unchanged.
    wchar_t user[513] = L"SHOP\\bob";
    wchar_t password[256] = {};
    // Queued before the blocking call below, and run from inside the prompt's modal loop.
    WhenModalShows([](QWidget* modal) {
        auto* dialog = dynamic_cast<platform::CredentialDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->UserNameEdit()->text(), "SHOP\\bob");
        // QTest types ASCII keys only: the one other character goes in as typed text.
        QTest::keyClicks(dialog->PasswordEdit(), "p");
        // Inserted as text at the cursor, between the typed keys.
        dialog->PasswordEdit()->insert(QString::fromUtf8("\xc3\xa4"));
        QTest::keyClicks(dialog->PasswordEdit(), "ss w");
        // Return accepts the dialog, so the prompt returns zero.
        QTest::keyClick(dialog->PasswordEdit(), Qt::Key_Return);
    });
    EXPECT_EQ(owner.PromptForCredentials({"m", "c"}, L"@Sktjlzr@", 0, user, 513, password, 256,
                                         platform::kCredUiFlagsValidateUsername),
              0u);
    EXPECT_STREQ(user, L"SHOP\\bob");
    EXPECT_STREQ(password, L"p\u00e4ss w");

    // Second run: Escape cancels, and the text typed into the password field must not reach the
    // buffer.
    WhenModalShows([](QWidget* modal) {
        auto* dialog = dynamic_cast<platform::CredentialDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        QTest::keyClicks(dialog->PasswordEdit(), "typed");
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    // Emptied first, so an empty buffer after the cancel means nothing was written to it.
    password[0] = L'\0';
    EXPECT_EQ(owner.PromptForCredentials({"m", "c"}, L"@Sktjlzr@", 0, user, 513, password, 256,
                                         platform::kCredUiFlagsValidateUsername),
              platform::kErrorCancelled);
    EXPECT_STREQ(password, L"");
}

TEST_F(CredentialDialogTest, MessagesShowTheirCaptionTextAndIcon) {
    platform::QtOwnerWindow owner;
    struct Case {
        std::uint32_t type;
        QMessageBox::Icon icon;
    };
    // Each message type must map to its Qt icon. The box is closed with its OK button, and the OK
    // id must come back.
    for (const Case c : {Case{platform::kMessageBoxIconError, QMessageBox::Critical},
                         Case{platform::kMessageBoxIconWarning, QMessageBox::Warning}}) {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Captures by reference. The values are read after MessageBox returns, by which time the
        // action has run.
        WhenModalShows([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            box->button(QMessageBox::Ok)->click();
        });
        // The CRLF line ends in the text must become LF in the box.
        EXPECT_EQ(owner.MessageBox("Line one.\r\n\r\nLine two.", "Brenmoor Setup", c.type),
                  platform::kMessageBoxIdOk);
        EXPECT_EQ(title, "Brenmoor Setup");
        EXPECT_EQ(text, "Line one.\n\nLine two.");
        EXPECT_EQ(icon, c.icon);
    }
}

}  // namespace
