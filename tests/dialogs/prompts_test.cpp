// The licence, the serial-number and configuration-name prompts, and the questions and message
// boxes of the dialog front end, reached from a worker thread as the engine reaches them.
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <future>
#include <thread>

#include "dialogs/csd_config_dlg.h"
#include "dialogs/csd_named_config_dlg.h"
#include "dialogs/install_dlg.h"
#include "dialogs/license_dlg.h"
#include "dialogs/win_gui.h"
#include "tests/dialogs/dialog_fixture.h"
#include "xml/kel_xml_message.h"

namespace {

using namespace testing_support;

// Runs the work on a thread of its own, handling events until it ends; its result.
template <typename Work>
auto OnWorker(Work work) {
    // std::launch::async forces a real second thread, so the prompt is reached off the GUI thread
    // the way the engine reaches it, while this thread stays free to run the dialogs.
    auto result = std::async(std::launch::async, work);
    // A zero-second wait only tests whether the work is ready and never blocks, so the event loop
    // keeps turning and the worker's modal dialogs can be shown and answered.
    WaitFor([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // Once ready, get() hands back the work's value, or rethrows whatever the work threw.
    return result.get();
}

TEST(LicenseDlg, AcceptIsEnabledOnlyAtTheBottom) {
    // The product's own document is long enough to need scrolling.
    CLicenseDlg license(nullptr);
    EXPECT_FALSE(CLicenseDlg::LicenseDocument().isEmpty());
    license.show();
    QScrollBar* bar = license.Text()->verticalScrollBar();
    // The scroll bar has a range only once the text is laid out and overflows the view; before
    // that, the checks below would prove nothing.
    ASSERT_TRUE(WaitFor([&] { return bar->maximum() > 0; }));
    // Lets pending events settle, so a late automatic scroll would show in the bar's value.
    QTest::qWait(300);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(license.AcceptButton()->isEnabled());
    // Halfway down is not enough: only the bottom enables Accept.
    bar->setValue(bar->maximum() / 2);
    EXPECT_FALSE(license.AcceptButton()->isEnabled());
    license.Text()->setFocus();
    // Ctrl+End scrolls to the last line as a reader would, and should enable Accept at once.
    QTest::keyClick(license.Text(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(license.AcceptButton()->isEnabled()) << bar->value() << "/" << bar->maximum();
    // Return triggers the default button, which must now accept the dialog.
    QTest::keyClick(&license, Qt::Key_Return);
    EXPECT_EQ(license.result(), QDialog::Accepted);

    // A text that fits needs no scrolling.
    CLicenseDlg shortOne(nullptr, "<p>Short terms.</p>");
    shortOne.show();
    // With nothing to scroll, the button must become enabled with no action from the user.
    EXPECT_TRUE(WaitFor([&] { return shortOne.AcceptButton()->isEnabled(); }, 5000));
}

class PromptTest : public DialogTest {
protected:
    // The engine is made first, because the dialog and the front end both take references to it.
    PromptTest() {
        MakeEngine();
        dialog = std::make_unique<CInstallDlg>(*engine);
        gui = std::make_unique<WinGui>(*dialog, *engine);
    }
    // Members are destroyed in reverse order, so gui goes before the dialog it was given.
    std::unique_ptr<CInstallDlg> dialog;
    std::unique_ptr<WinGui> gui;
};

TEST_F(PromptTest, SerialNumberIsRequiredAndThePortDefaultsToOne) {
    ModalDriver driver;
    driver.Then([](QWidget* modal) {
        auto* prompt = dynamic_cast<CsdConfigDlg*>(modal);
        if (prompt == nullptr) {
            return false;
        }
        // The field named "1022" is hidden, so no port is asked for and the default is used.
        EXPECT_FALSE(prompt->findChild<QLineEdit*>("1022")->isVisibleTo(prompt));
        // Empty: refused with a message box of its own, answered by the next step.
        QMetaObject::invokeMethod(prompt->findChild<QPushButton*>("1"), "click",
                                  Qt::QueuedConnection);
        return true;
    });
    driver.Press(QMessageBox::Ok);
    driver.Then([](QWidget* modal) {
        auto* prompt = dynamic_cast<CsdConfigDlg*>(modal);
        if (prompt == nullptr) {
            return false;
        }
        // The serial number is typed into the field named "1020".
        QTest::keyClicks(prompt->findChild<QLineEdit*>("1020"), "31415926");
        QTest::keyClick(prompt, Qt::Key_Return);
        return true;
    });
    std::string serialNo;
    std::string comPort;
    EXPECT_TRUE(OnWorker([&] { return gui->PromptSerialNumber(serialNo, comPort); }));
    // The refusal is the only message box recorded; the prompt itself is not among them.
    ASSERT_EQ(driver.seen.size(), 1u);
    EXPECT_EQ(driver.seen[0].text, "Please enter Pinpad serial number");
    EXPECT_EQ(driver.seen[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(serialNo, "31415926");
    EXPECT_EQ(comPort, "1");
    // The accepted values also reach the engine's variables, which expansion reads.
    EXPECT_EQ(engine->Expand("%serialNo%/%comPort%"), "31415926/1");

    // Cancelled: nothing is set.
    driver.Then([](QWidget* modal) {
        auto* prompt = dynamic_cast<CsdConfigDlg*>(modal);
        if (prompt != nullptr) {
            QTest::keyClicks(prompt->findChild<QLineEdit*>("1020"), "999");
            // Text typed before the reject must not be kept.
            prompt->reject();
        }
        return prompt != nullptr;
    });
    EXPECT_FALSE(OnWorker([&] { return gui->PromptSerialNumber(serialNo, comPort); }));
    // The earlier serial survives; the cancelled "999" was discarded.
    EXPECT_EQ(engine->Expand("%serialNo%"), "31415926");
}

TEST_F(PromptTest, ConfigurationNameIsEditedOrKept) {
    ModalDriver driver;
    driver.Then([](QWidget* modal) {
        auto* prompt = dynamic_cast<csdNamedConfigDlg*>(modal);
        if (prompt == nullptr) {
            return false;
        }
        auto* edit = prompt->findChild<QLineEdit*>("1023");
        // The prompt opens already filled with the caller's current name.
        EXPECT_EQ(edit->text().toStdString(), "Shop one");
        edit->setText("Shop two");
        prompt->accept();
        return true;
    });
    std::string name = "Shop one";
    EXPECT_TRUE(OnWorker([&] { return gui->PromptConfigName(name); }));
    EXPECT_EQ(name, "Shop two");
    driver.Then([](QWidget* modal) {
        auto* prompt = dynamic_cast<csdNamedConfigDlg*>(modal);
        if (prompt != nullptr) {
            prompt->findChild<QLineEdit*>("1023")->setText("ignored");
            prompt->reject();
        }
        return prompt != nullptr;
    });
    EXPECT_FALSE(OnWorker([&] { return gui->PromptConfigName(name); }));
    // A rejected edit leaves the caller's name as it was.
    EXPECT_EQ(name, "Shop two");
}

TEST_F(PromptTest, QuestionsAnswerYesForYesAndRetry) {
    struct Case {
        // A pointer to a member function lets each case choose which question WinGui asks.
        std::unique_ptr<MessageBoxResponse> (WinGui::*ask)(std::string);
        QMessageBox::StandardButton press;
        QMessageBox::Icon icon;
        bool yes;
    };
    const Case cases[] = {
        {&WinGui::AskYesNoWarning, QMessageBox::Yes, QMessageBox::Warning, true},
        {&WinGui::AskYesNoWarning, QMessageBox::No, QMessageBox::Warning, false},
        {&WinGui::AskYesNoError, QMessageBox::Yes, QMessageBox::Critical, true},
        {&WinGui::AskRetryCancel, QMessageBox::Retry, QMessageBox::Warning, true},
        {&WinGui::AskRetryCancel, QMessageBox::Cancel, QMessageBox::Warning, false},
    };
    // The setup configuration names the product "Demo", which the caption checked below becomes.
    engine->Loader().ParseSetupConfig(KelXmlMessage(SetupConfig("Demo", "")));
    for (const Case& c : cases) {
        ModalDriver driver;
        driver.Press(c.press);
        // The question is built on the test thread; only Show runs on the worker.
        auto response = (gui.get()->*c.ask)("Go on?");
        OnWorker([&] { return response->Show(); });
        // Retry counts as a yes, just as Yes does.
        EXPECT_EQ(response->IsYes(), c.yes);
        ASSERT_EQ(driver.seen.size(), 1u);
        EXPECT_EQ(driver.seen[0].text, "Go on?");
        EXPECT_EQ(driver.seen[0].caption, "Demo Setup");
        EXPECT_EQ(driver.seen[0].icon, c.icon);
    }
}

TEST_F(PromptTest, HugeProductNameAndMarkupAreShownAsPlainText) {
    // 40000 characters, to show that neither the title nor the message cuts a long name short.
    const std::string huge(40000, 'N');
    gui->SetProductName(huge);
    std::string title;
    gui->GetTitle(title);
    EXPECT_EQ(title, huge + " Setup");
    ModalDriver driver;
    driver.Press(QMessageBox::Ok);
    // The tags, the entity and %1 must come through verbatim, neither rendered nor substituted.
    const std::string text = "<b>" + huge + "</b> &amp; %1";
    // The value returned must be the id of the OK button that was pressed.
    EXPECT_EQ(OnWorker([&] { return gui->MessageBox(text, title, 0x40); }), kIdOk);
    ASSERT_EQ(driver.seen.size(), 1u);
    EXPECT_EQ(driver.seen[0].text, text);
    EXPECT_EQ(driver.seen[0].icon, QMessageBox::Information);
}

}  // namespace
