// The main setup dialog driven as a user drives it: the site its picture opens, installed
// states, the exit and cancel questions with the engine held, Enter as Install through the
// licence, the wait message, and browsing for the folder.
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <thread>

#include "dialogs/hyperlink.h"
#include "dialogs/install_dlg.h"
#include "dialogs/license_dlg.h"
#include "dialogs/wait_dlg.h"
#include "dialogs/win_gui.h"
#include "platform/base/paths.h"
#include "platform/registry/registry.h"
#include "tests/dialogs/dialog_fixture.h"

namespace {

using namespace testing_support;

// Looks a control up by its object name, which is its control id written in decimal, so this works
// only while the dialog names its children that way; a child of another type or name gives
// nullptr.
template <typename Control>
Control* Find(const QWidget& dialog, int id) {
    return dialog.findChild<Control*>(QString::number(id));
}

// Scrolls the licence to its end and accepts it once the button allows it.
bool AcceptLicense(QWidget* modal) {
    // False tells the driver the step is not done, so it keeps the step and offers it the next
    // modal window on its next tick, 10 ms later.
    auto* license = dynamic_cast<CLicenseDlg*>(modal);
    if (license == nullptr) {
        return false;
    }
    QScrollBar* bar = license->Text()->verticalScrollBar();
    bar->setValue(bar->maximum());
    // The button may enable only after the scroll is handled, so a disabled button returns false
    // and the step is tried again on a later tick.
    if (!license->AcceptButton()->isEnabled()) {
        return false;
    }
    license->AcceptButton()->click();
    return true;
}

class InstallDlgTest : public DialogTest {
protected:
    // The dialog and its front end, shown as the dialog run shows them; the configuration
    // worker starts as it opens.
    void Open(const std::string& setupConfig) {
        // WinGui sits between the dialog and the engine, and SetUi routes the engine's calls
        // through it; all three must exist before show() starts the configuration worker.
        MakeEngine(setupConfig);
        dialog = std::make_unique<CInstallDlg>(*engine);
        gui = std::make_unique<WinGui>(*dialog, *engine);
        engine->SetUi(gui.get());
        dialog->show();
        // An enabled Install button shows that the worker has finished reading the configuration;
        // on a timeout the engine's log goes with the failure.
        ASSERT_TRUE(WaitFor([this] {
            return Find<QPushButton>(*dialog, kIdcInstall)->isEnabled();
        })) << Log();
    }
    void TearDown() override {
        if (dialog) {
            // Workers are joined before the engine loses its UI, so none calls into a front end
            // that is gone. The members are then destroyed gui first, then dialog, while the
            // base's engine outlives both.
            dialog->WaitForWorkers();
            engine->SetUi(nullptr);
        }
    }
    // Closing the dialog, by Finish or by a confirmed exit, hides it.
    bool Ended() const { return !dialog->isVisible(); }

    std::unique_ptr<CInstallDlg> dialog;
    std::unique_ptr<WinGui> gui;
};

TEST_F(InstallDlgTest, InstalledStatesArrangeTheButtons) {
    struct Case {
        bool installed;
        bool removeOnly;
        bool folderEnabled;
        bool installShown;
        bool removeShown;
        // Where Remove stands: 'L' at the left of the location group, 'I' in Install's place.
        char removeAt;
    };
    // The cases are not installed, installed with both buttons, and installed for removal only;
    // '-' means Remove is not placed.
    const Case cases[] = {
        {false, false, true, true, false, '-'},
        {true, false, false, true, true, 'L'},
        {true, true, false, false, true, 'I'},
    };
    MakeEngine();
    for (const Case& c : cases) {
        // The trace reads, for example, "10" for installed and not remove-only.
        SCOPED_TRACE(std::to_string(c.installed) + std::to_string(c.removeOnly));
        CInstallDlg dlg(*engine);
        dlg.SetInstallDir("C:\\Program Files\\Demo");
        dlg.SetInstalledState(c.installed, c.removeOnly);
        const auto* install = Find<QPushButton>(dlg, kIdcInstall);
        const auto* remove = Find<QPushButton>(dlg, kIdcRemove);
        const auto* group = Find<QGroupBox>(dlg, kIdcLocationGroup);
        const auto* edit = Find<QLineEdit>(dlg, kIdcInstallDir);
        EXPECT_EQ(edit->isEnabled(), c.folderEnabled);
        EXPECT_EQ(Find<QPushButton>(dlg, kIdcBrowse)->isEnabled(), c.folderEnabled);
        EXPECT_EQ(install->isVisibleTo(&dlg), c.installShown);
        EXPECT_EQ(remove->isVisibleTo(&dlg), c.removeShown);
        // For 'L', Remove keeps Install's top and size, aligns with the group's left edge and ends
        // before Install begins.
        if (c.removeAt == 'L') {
            EXPECT_EQ(remove->geometry().left(), group->geometry().left());
            EXPECT_EQ(remove->geometry().top(), install->geometry().top());
            EXPECT_EQ(remove->geometry().size(), install->geometry().size());
            EXPECT_LT(remove->geometry().right(), install->geometry().left());
        } else if (c.removeAt == 'I') {
            EXPECT_EQ(remove->geometry(), install->geometry());
        } else {
            // Not installed: the whole folder text is selected, ready to be typed over.
            EXPECT_EQ(edit->selectedText(), edit->text());
        }
    }
}

// The picture opens the maker's site: its server's host unless the deployment names a site.
TEST_F(InstallDlgTest, PictureOpensTheMakersServerUnlessTheDeploymentNamesASite) {
    const struct {
        const char* webSite;  // nullptr: not set
        const char* opened;
    } cases[] = {
        {nullptr, "http://sec.localhost:1/"},  // the fixture's domain is localhost:1
        {"", "http://sec.localhost:1/"},
        {"https://pos.example.test/help", "https://pos.example.test/help"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.webSite != nullptr ? c.webSite : "(not set)");
        platform::RegKey settings;
        // The key is created and WebSite removed on each pass, so no value carries over from the
        // previous case; the empty string must act as not set.
        ASSERT_EQ(platform::RegKey::Create(platform::RootKey::kLocalMachine,
                                           "SOFTWARE\\Brenmoor\\Setup", settings),
                  0u);
        settings.DeleteValue("WebSite");
        if (c.webSite != nullptr) {
            settings.SetString("WebSite", c.webSite);
        }
        Open(SetupConfig("Demo", WriteValue("First")));
        EXPECT_EQ(Find<CHyperlink>(*dialog, kIdcPicture)->Url(), c.opened);
        // Each pass tears down in TearDown's order, gui before the dialog it refers to, so the
        // next Open starts with a fresh dialog and engine.
        dialog->WaitForWorkers();
        engine->SetUi(nullptr);
        gui.reset();
        dialog.reset();
    }
}

TEST_F(InstallDlgTest, ExitQuestionReleasesTheEngineAndEnterInstallsAfterTheLicense) {
    Open(SetupConfig("Demo", WriteValue("First") + WriteValue("Second")));
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Demo Setup");
    EXPECT_EQ(Find<QLineEdit>(*dialog, kIdcInstallDir)->text().toStdString(),
              "C:\\Program Files\\Demo");

    ModalDriver driver;
    // Answers are queued before the key press because the message box runs its own event loop
    // inside keyClick; the driver's timer answers it there, so the box has been seen once keyClick
    // returns.
    driver.Press(QMessageBox::No);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    ASSERT_EQ(driver.seen.size(), 1u);
    EXPECT_EQ(driver.seen[0].text, "Are you sure that you want to exit setup?");
    EXPECT_EQ(driver.seen[0].caption, "Exit Setup");
    EXPECT_EQ(driver.seen[0].icon, QMessageBox::Question);
    EXPECT_FALSE(Ended());

    // Enter presses Install: the licence, then the installation, then its final message.
    driver.Then(AcceptLicense).Press(QMessageBox::Ok);
    QTest::keyClick(Find<QLineEdit>(*dialog, kIdcInstallDir), Qt::Key_Return);
    // Once the licence is accepted, the dialog switches to progress: the folder and Install are
    // hidden and Exit becomes Cancel.
    EXPECT_TRUE(Find<QProgressBar>(*dialog, kIdcProgress)->isVisible());
    EXPECT_FALSE(Find<QLineEdit>(*dialog, kIdcInstallDir)->isVisible());
    EXPECT_FALSE(Find<QPushButton>(*dialog, kIdcInstall)->isVisible());
    EXPECT_EQ(Find<QPushButton>(*dialog, kIdcExit)->text().toStdString(), "&Cancel");
    ASSERT_TRUE(WaitFor([this] { return Ended(); })) << Log();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    ASSERT_EQ(driver.seen.size(), 2u);
    EXPECT_EQ(driver.seen[1].text, "Demo has been successfully installed.");
    EXPECT_EQ(driver.seen[1].caption, "Demo Setup");
    EXPECT_EQ(DemoValue("First"), "written");
    EXPECT_EQ(DemoValue("Second"), "written");
    EXPECT_TRUE(std::filesystem::is_directory(root.DriveC() + "/Program Files/Demo"));
}

TEST_F(InstallDlgTest, CancelHoldsTheEngineWhileAskedAndRollsBack) {
    // The program polls for this file every 0.02 s, holding the engine between First and Second
    // until the test creates it.
    const std::string gate = root.Dir() + "/gate";
    Open(SetupConfig("Demo", WriteValue("First") +
                                 "<Action type=\"runprogram\"><CommandLine>\"Z:\\bin\\sh\" -c "
                                 "\"while [ ! -f " +
                                 gate + " ]; do sleep 0.02; done\"</CommandLine></Action>" +
                                 WriteValue("Second")));
    ModalDriver driver;
    driver.Then(AcceptLicense);
    QTest::mouseClick(Find<QPushButton>(*dialog, kIdcInstall), Qt::LeftButton);
    // First being written means the engine has reached the waiting program.
    ASSERT_TRUE(WaitFor([] { return DemoValue("First") == "written"; })) << Log();

    // While the question is open the engine is held: the program ends, the next action waits.
    driver.Then([&](QWidget* modal) {
        if (qobject_cast<QMessageBox*>(modal) == nullptr) {
            return false;
        }
        std::ofstream(gate) << "go";
        QTest::qWait(300);
        EXPECT_EQ(DemoValue("Second"), "<none>");
        return true;
    });
    // No answers the cancel question; OK answers the success message that follows.
    driver.Press(QMessageBox::No).Press(QMessageBox::Ok);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    // Only Press records boxes, so the single entry is the cancel question.
    ASSERT_EQ(driver.seen.size(), 1u);
    EXPECT_EQ(driver.seen[0].text, "Are you sure that you want to cancel setup?");
    EXPECT_EQ(driver.seen[0].caption, "Cancel Setup");
    EXPECT_FALSE(Ended());
    // Released: the installation goes on to its end.
    ASSERT_TRUE(WaitFor([this] { return Ended(); })) << Log();
    // The last box seen is the final message, shown after the engine went on.
    EXPECT_EQ(driver.seen.back().text, "Demo has been successfully installed.");
    EXPECT_EQ(DemoValue("Second"), "written");
}

TEST_F(InstallDlgTest, ConfirmedCancelRollsTheInstallationBack) {
    const std::string gate = root.Dir() + "/gate";
    Open(SetupConfig("Demo", WriteValue("First") +
                                 "<Action type=\"runprogram\"><CommandLine>\"Z:\\bin\\sh\" -c "
                                 "\"while [ ! -f " +
                                 gate + " ]; do sleep 0.02; done\"</CommandLine></Action>" +
                                 WriteValue("Second")));
    ModalDriver driver;
    driver.Then(AcceptLicense);
    QTest::mouseClick(Find<QPushButton>(*dialog, kIdcInstall), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([] { return DemoValue("First") == "written"; })) << Log();
    driver.Press(QMessageBox::Yes);
    // During installation this button reads Cancel; its confirmation is answered Yes.
    QTest::mouseClick(Find<QPushButton>(*dialog, kIdcExit), Qt::LeftButton);
    // The cancel is confirmed: the dialog waits for the engine with the wait message up.
    EXPECT_TRUE(dialog->WaitShown());
    EXPECT_EQ(dialog->WaitDialog()->Text().toStdString(),
              "Waiting for the current operation to complete...");
    // The Ok is queued before the gate opens so the aborted message is answered once the engine
    // rolls back.
    driver.Press(QMessageBox::Ok);
    std::ofstream(gate) << "go";
    ASSERT_TRUE(WaitFor([this] { return Ended(); })) << Log();
    EXPECT_EQ(driver.seen.back().text, "Demo installation was aborted.");
    EXPECT_FALSE(dialog->WaitShown());
    // First was rolled back, and Second never ran.
    EXPECT_EQ(DemoValue("First"), "<none>");
    EXPECT_EQ(DemoValue("Second"), "<none>");
}

TEST_F(InstallDlgTest, OneWaitMessageClosedBeforeFinishEndsTheDialog) {
    MakeEngine();
    CInstallDlg dlg(*engine);
    dlg.CloseWait();  // none yet: nothing happens
    EXPECT_FALSE(dlg.WaitShown());
    // ShowWait is called from a thread other than the GUI's; the second call must reuse the one
    // wait window, as the count of visible CWaitDlg windows below checks.
    std::thread worker([&dlg] {
        dlg.ShowWait("first");
        dlg.ShowWait("second");
    });
    ASSERT_TRUE(WaitFor([&] { return dlg.WaitShown() && dlg.WaitDialog()->Text() == "second"; }));
    worker.join();
    EXPECT_TRUE(dlg.WaitDialog()->isVisible());
    int shown = 0;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        shown += dynamic_cast<CWaitDlg*>(window) != nullptr && window->isVisible() ? 1 : 0;
    }
    EXPECT_EQ(shown, 1);
    worker = std::thread([&dlg] { dlg.CloseWait(); });
    // The result is not asserted here; the visibility check after the join covers it.
    WaitFor([&] { return !dlg.WaitShown(); });
    worker.join();
    EXPECT_FALSE(dlg.WaitDialog()->isVisible());

    dlg.show();
    // Finish after ShowWait must close the wait message as it ends the dialog as accepted.
    worker = std::thread([&dlg] {
        dlg.ShowWait("completing");
        dlg.Finish();
    });
    ASSERT_TRUE(WaitFor([&] { return !dlg.isVisible(); }));
    worker.join();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.WaitDialog()->isVisible());
    // This dialog is local, so TearDown does not join its workers.
    dlg.WaitForWorkers();
}

TEST_F(InstallDlgTest, BrowseStartsAtTheNearestFolderAndWritesAWindowsPath) {
    MakeEngine();
    CInstallDlg dlg(*engine);
    std::filesystem::create_directories(root.DriveC() + "/Tools/Pos");
    // Nowhere does not exist, so per the assertion the browser starts at the nearest existing
    // ancestor, Program Files under drive C.
    dlg.SetInstallDir("C:\\Program Files\\Nowhere\\Deeper");
    std::string startedAt;
    ModalDriver driver;
    driver.Then([&](QWidget* modal) {
        auto* browser = qobject_cast<QFileDialog*>(modal);
        if (browser == nullptr) {
            return false;
        }
        startedAt = browser->directory().absolutePath().toStdString();
        browser->setDirectory(QString::fromStdString(root.DriveC() + "/Tools"));
        browser->selectFile("Pos");
        // Accepting through the slot goes through the file dialog's own checks, as a click on its
        // button would.
        QMetaObject::invokeMethod(browser, "accept");
        return true;
    });
    // click() returns only after the browser's modal loop, where the driver answered it, has
    // ended.
    Find<QPushButton>(dlg, kIdcBrowse)->click();
    EXPECT_EQ(std::filesystem::path(startedAt),
              std::filesystem::path(root.DriveC() + "/Program Files"));
    // The chosen folder under the system root comes back as the Windows path C:\Tools\Pos.
    EXPECT_EQ(Find<QLineEdit>(dlg, kIdcInstallDir)->text().toStdString(), "C:\\Tools\\Pos");
}

TEST_F(InstallDlgTest, AFolderTypedAsNonsenseRollsTheInstallationBack) {
    std::filesystem::create_directories(root.DriveC() + "/Media");
    std::ofstream(root.DriveC() + "/Media/file.txt") << "payload";
    Open(SetupConfig("Demo", WriteValue("First") +
                                 "<Action type=\"copyfile\"><SourcePath>C:\\Media\\file.txt"
                                 "</SourcePath><DestPath>%InstallDir%\\file.txt</DestPath>"
                                 "</Action>"));
    auto* edit = Find<QLineEdit>(*dialog, kIdcInstallDir);
    edit->clear();
    // A UNC path with characters that are not allowed in Windows names, typed key by key as a user
    // would.
    QTest::keyClicks(edit, "\\\\nowhere\\share?*|<>");
    ModalDriver driver;
    // The licence, then two OK presses; the last box answered is the aborted message.
    driver.Then(AcceptLicense).Press(QMessageBox::Ok).Press(QMessageBox::Ok);
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([this] { return Ended(); })) << Log();
    ASSERT_FALSE(driver.seen.empty());
    EXPECT_EQ(driver.seen.back().text, "Demo installation was aborted.");
    // The registry write done before the failure is undone by the rollback.
    EXPECT_EQ(DemoValue("First"), "<none>");
}

}  // namespace
