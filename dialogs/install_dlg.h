// The main setup dialog: installation folder, progress, and the Install, Remove and Exit buttons
// that start and hold the engine's workers.
#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "ui/ui_interface.h"

class CHyperlink;
class CInstaller;
class CWaitDlg;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
namespace platform {
class WorkerThread;
}

// The wait message of the main dialog.
class IWaitDlg {
public:
    virtual ~IWaitDlg() = default;
    virtual void ShowWait(const std::string& text) = 0;
    virtual void ShowWaitId(int id) = 0;
    virtual void CloseWait() = 0;
};

// Control ids of resource 130; each control's object name is its id.
enum InstallDlgControl : int {
    kIdcExit = 2,
    kIdcLocationGroup = 1004,
    kIdcInstallDir = 1005,
    kIdcBrowse = 1006,
    kIdcInstall = 1008,
    kIdcProgress = 1009,
    kIdcProgressGroup = 1010,
    kIdcStatus = 1012,
    kIdcRemove = 1015,
    kIdcPicture = 1016,
    kIdcBand = 1017,
};

class CInstallDlg : public QDialog, public IWaitDlg {
public:
    // Takes the machine's single-instance lock without waiting; true when taken.
    using TryLockFunction = std::function<bool()>;

    // Resource 130 over the engine (not owned). Without a lock function, Install and Remove
    // are never refused.
    explicit CInstallDlg(CInstaller& engine, TryLockFunction tryLock = {},
                         QWidget* parent = nullptr);
    // Waits for a worker that still runs.
    ~CInstallDlg() override;

    // Operations of the dialog front end. Each may be called on any thread: the change is made
    // on the dialog's thread, and the caller waits until it is made.
    void ShowWait(const std::string& text) override;
    void ShowWaitId(int id) override;
    void CloseWait() override;
    void SetProgress(int position, const std::string& text);
    void ResetProgress(int maximum);
    void SetInstallDir(const std::string& dir);
    std::string GetInstallDir();
    void SetInstalledState(bool installed, bool removeOnly);
    void SetProductName(const std::string& name);
    std::string Title();
    void SetTitle(const std::string& title);
    // Closes the wait message, then queues the end of the dialog with the ok result.
    void Finish();
    WindowHandle Handle() const { return handle_; }

    // On the dialog's thread: location controls (off) or progress controls (on).
    void SetProgressMode(bool on);
    bool WaitShown() const { return waitShown_; }
    CWaitDlg* WaitDialog() const { return wait_; }
    // Waits for the engine's workers to end, handling this thread's events meanwhile so that
    // a worker waiting for the dialog can go on.
    void WaitForWorkers();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Escape and the Exit button: the exit or cancel question.
    void reject() override;

private:
    void InitDialog();
    void UpdateButtons();
    void WatchConfigWorker();
    bool TakeLock();
    void OnBrowse();
    void OnInstall();
    void OnRemove();
    void StartProgress();
    int Ask(int textId, int captionId);

    CInstaller& engine_;
    TryLockFunction tryLock_;
    QString title_;
    CHyperlink* picture_;
    QGroupBox* locationGroup_;
    QLineEdit* installDir_;
    QPushButton* browse_;
    QGroupBox* progressGroup_;
    QProgressBar* progress_;
    QLabel* status_;
    QPushButton* install_;
    QPushButton* exit_;
    QPushButton* remove_;
    CWaitDlg* wait_;
    QTimer* configWatch_;
    bool waitShown_ = false;
    bool initialised_ = false;
    bool progressMode_ = false;
    // The configuration has loaded: there is something to install or remove.
    bool configReady_ = false;
    // The user confirmed a cancel while the configuration was still loading.
    bool cancelWhileLoading_ = false;
    std::atomic<WindowHandle> handle_ = 0;
    std::unique_ptr<platform::WorkerThread> configWorker_;
    std::unique_ptr<platform::WorkerThread> mainWorker_;
};
