// Dialog tests: the Qt application on the offscreen platform, an engine over a system root of
// the test's own, and a driver that answers the modal windows the code under test opens.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/gui_application.h"
#include "engine/installer.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_sysroot.h"

namespace testing_support {

// One Qt application for the whole test program, on the offscreen platform.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app_ = std::make_unique<GuiApplication>();
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<GuiApplication> app_;
};

// Registered once for the whole program, whichever test file includes this.
inline ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// A message box as the user saw it.
struct SeenBox {
    std::string text;
    std::string caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers the modal windows in the order given, while the test waits for events.
class ModalDriver {
public:
    // A step gets the active modal window; true once it has dealt with it.
    using Step = std::function<bool(QWidget* modal)>;

    ModalDriver() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start();
    }

    ModalDriver& Then(Step step) {
        steps_.push_back(std::move(step));
        return *this;
    }
    // Presses the button of the next message box, remembering what it showed.
    ModalDriver& Press(QMessageBox::StandardButton button) {
        return Then([this, button](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (box == nullptr || box->button(button) == nullptr) {
                return false;
            }
            seen.push_back(
                {box->text().toStdString(), box->windowTitle().toStdString(), box->icon()});
            box->button(button)->click();
            return true;
        });
    }
    bool Done() const { return steps_.empty(); }

    std::vector<SeenBox> seen;

private:
    void Tick() {
        if (steps_.empty() || inStep_) {
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            return;
        }
        inStep_ = true;
        Step step = steps_.front();
        if (step(modal)) {
            steps_.pop_front();
        }
        inStep_ = false;
    }

    QTimer timer_;
    std::deque<Step> steps_;
    bool inStep_ = false;
};

// Processes events until the condition holds; false when it did not within the time.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 30000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

class DialogTest : public ::testing::Test {
protected:
    // An engine whose program is C:\Setup\Setup.exe, with the setup configuration beside it
    // when one is given, and its log outside drive C.
    void MakeEngine(const std::string& setupConfig = {}, const std::string& options = {}) {
        root.UseClosedServer();
        std::filesystem::create_directories(root.DriveC() + "/Setup");
        if (!setupConfig.empty()) {
            std::ofstream(root.DriveC() + "/Setup/Setup.dat", std::ios::binary) << setupConfig;
        }
        engine = std::make_unique<CInstaller>(
            ProcessIdentity{"Setup.exe /log:" + LogPath() + (options.empty() ? "" : " " + options),
                            "C:\\Setup\\Setup.exe"});
    }
    std::string LogPath() const { return root.Dir() + "/install-log.txt"; }
    std::string Log() const { return ReadFile(LogPath()); }

    // A value under HKLM\SOFTWARE\Demo; "<none>" when it is not there.
    static std::string DemoValue(const std::string& name) {
        platform::RegKey key;
        std::string value = "<none>";
        if (platform::RegKey::Open(platform::RootKey::kLocalMachine, "SOFTWARE\\Demo", key) == 0) {
            key.QueryString(name, value);
        }
        return value;
    }

    TempSysroot root;
    std::unique_ptr<CInstaller> engine;
};

// A setup configuration with the product name and the Init list given.
inline std::string SetupConfig(const std::string& productName, const std::string& init) {
    return "<Installer version=\"2\"><ProductName>" + productName +
           "</ProductName><ProductKey>DemoProduct</ProductKey>"
           "<InstallDir>%ProgramFiles%\\Demo</InstallDir><Init>" +
           init + "</Init></Installer>";
}

// An action that writes HKLM\SOFTWARE\Demo\NAME = "written".
inline std::string WriteValue(const std::string& name) {
    return "<Action type=\"writeregentry\"><Name>SOFTWARE\\Demo\\" + name +
           "</Name><Type>REG_SZ</Type><Value>written</Value></Action>";
}

}  // namespace testing_support
