// The main setup dialog.
#include "dialogs/install_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "dialogs/dialog_units.h"
#include "dialogs/gui_thread.h"
#include "dialogs/hyperlink.h"
#include "dialogs/license_dlg.h"
#include "dialogs/message_box.h"
#include "dialogs/wait_dlg.h"
#include "engine/installer.h"
#include "net/deployment_settings.h"
#include "platform/base/paths.h"
#include "platform/base/worker_thread.h"
#include "ui/string_table.h"

namespace {

// WatchConfigWorker polls the loading worker at this interval, since the worker's end is only seen
// through HasEnded.
constexpr int kConfigWatchMs = 100;
// WaitForWorkers waits on a worker in 20 ms slices and handles up to 20 ms of events between them,
// so a worker blocked in SendToThreadOf on this dialog's thread can still finish.
constexpr int kWorkerSliceMs = 20;
// Upper bound for ResetProgress: a maximum of 100000 becomes a range of 0 to 65535.
constexpr int kMaxProgressRange = 0xFFFF;
// The same bit that IconOf in the message box turns into a question icon; Ask joins it to the
// Yes/No button set.
constexpr unsigned kMbIconQuestion = 0x20;
// Caption argument for the lock warning when the engine reports no product name.
constexpr const char* kMakerName = "Brenmoor";

// Object names are the decimal control ids, so kIdcInstallDir is named "1005" and a control can be
// found by its id.
QString Name(int id) {
    return QString::number(id);
}

}  // namespace

// Only builds the controls, at fixed dialog-unit positions; loading starts in InitDialog at the
// first show. The location and progress controls share one rectangle and SetProgressMode shows one
// set.
CInstallDlg::CInstallDlg(CInstaller& engine, TryLockFunction tryLock, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      engine_(engine),
      tryLock_(std::move(tryLock)),
      title_("Setup") {
    setObjectName("130");
    setWindowTitle(title_);
    // Converting template units with the application font makes the 335 by 163 layout scale with
    // that font.
    const DialogUnits du(QApplication::font());
    setFixedSize(du.Size(335, 163));

    QIcon icon;
    icon.addFile(":/marnock/icon-32.png", QSize(32, 32));
    icon.addFile(":/marnock/icon-16.png", QSize(16, 16));
    setWindowIcon(icon);

    auto* band = new QLabel(this);
    band->setObjectName(Name(kIdcBand));
    band->setGeometry(du.Rect(0, 0, 78, 163));
    band->setAutoFillBackground(true);
    QPalette white = band->palette();
    white.setColor(QPalette::Window, Qt::white);
    band->setPalette(white);

    // The picture lies exactly over the white band; InitDialog gives it its address.
    picture_ = new CHyperlink(this);
    picture_->setObjectName(Name(kIdcPicture));
    picture_->setGeometry(band->geometry());
    picture_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QPixmap artwork(":/marnock/picture.png");
    // Only artwork larger than the picture is scaled down, keeping its proportions; smaller
    // artwork keeps its size and sits centred at the top.
    if (artwork.width() > picture_->width() || artwork.height() > picture_->height()) {
        artwork = artwork.scaled(picture_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    picture_->setPixmap(artwork);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(du.X(78), 0, 2, du.Y(163));

    locationGroup_ = new QGroupBox("Installation location:", this);
    locationGroup_->setObjectName(Name(kIdcLocationGroup));
    locationGroup_->setGeometry(du.Rect(90, 40, 235, 38));
    installDir_ = new QLineEdit(this);
    installDir_->setObjectName(Name(kIdcInstallDir));
    installDir_->setGeometry(du.Rect(98, 54, 190, 14));
    browse_ = new QPushButton("...", this);
    browse_->setObjectName(Name(kIdcBrowse));
    // Browse, Remove and Exit are not auto-default, so Enter always goes to Install.
    browse_->setAutoDefault(false);
    browse_->setGeometry(du.Rect(292, 54, 24, 14));

    progressGroup_ = new QGroupBox("Installation progress:", this);
    progressGroup_->setObjectName(Name(kIdcProgressGroup));
    progressGroup_->setGeometry(du.Rect(90, 40, 235, 72));
    progress_ = new QProgressBar(this);
    progress_->setObjectName(Name(kIdcProgress));
    progress_->setTextVisible(false);
    progress_->setGeometry(du.Rect(98, 54, 218, 10));
    status_ = new QLabel(this);
    status_->setObjectName(Name(kIdcStatus));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    status_->setGeometry(du.Rect(98, 68, 218, 38));

    remove_ = new QPushButton("&Remove", this);
    remove_->setObjectName(Name(kIdcRemove));
    remove_->setAutoDefault(false);
    remove_->setGeometry(du.Rect(165, 142, 50, 14));
    // Remove stays hidden until SetInstalledState reports an installation.
    remove_->hide();
    install_ = new QPushButton("&Install", this);
    install_->setObjectName(Name(kIdcInstall));
    install_->setGeometry(du.Rect(220, 142, 50, 14));
    install_->setDefault(true);
    exit_ = new QPushButton("E&xit", this);
    exit_->setObjectName(Name(kIdcExit));
    exit_->setAutoDefault(false);
    exit_->setGeometry(du.Rect(275, 142, 50, 14));

    // One wait window is made here and reused; ShowWait and CloseWait only show, update or hide
    // it.
    wait_ = new CWaitDlg(this);
    configWatch_ = new QTimer(this);
    configWatch_->setInterval(kConfigWatchMs);

    connect(browse_, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(install_, &QPushButton::clicked, this, [this] { OnInstall(); });
    connect(remove_, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(exit_, &QPushButton::clicked, this, [this] { reject(); });
    // Connected now but started only in InitDialog, once the configuration worker exists.
    connect(configWatch_, &QTimer::timeout, this, [this] { WatchConfigWorker(); });

    // Read once on the dialog's thread and stored atomically, so Handle can be read from any
    // thread; winId also gives the dialog its native window.
    handle_ = static_cast<WindowHandle>(winId());
}

CInstallDlg::~CInstallDlg() {
    // Destruction blocks until both workers have ended, so none of them outlives the dialog.
    WaitForWorkers();
}

void CInstallDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // showEvent runs on every show; the flag makes InitDialog run only on the first one.
    if (!initialised_) {
        initialised_ = true;
        InitDialog();
    }
}

void CInstallDlg::InitDialog() {
    picture_->SetUrl(MakerWebSite(LoadDeploymentSettings(), LoadString(104)));
    // A 0 to 1 range at 0 shows an empty bar, where a 0 to 0 range would show Qt's busy bar.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    SetProgressMode(false);
    configWorker_ = engine_.StartConfigWorker();
    configWatch_->start();
}

void CInstallDlg::WatchConfigWorker() {
    // Until the worker exists and has ended, nothing changes and the timer keeps firing.
    if (!configWorker_ || !configWorker_->HasEnded()) {
        return;
    }
    configWatch_->stop();
    // A worker that ended without a loaded configuration leaves Install and Remove disabled.
    configReady_ = engine_.ConfigLoaded();
    UpdateButtons();
    // Loading cannot be interrupted; a cancel confirmed meanwhile ends setup once it is over.
    if (cancelWhileLoading_ && configReady_ && !progressMode_) {
        CloseWait();
        // done bypasses reject, so the exit question is not asked a second time.
        done(QDialog::Rejected);
    }
}

void CInstallDlg::UpdateButtons() {
    // Until a configuration has loaded there is nothing to install or remove.
    const bool enabled = !progressMode_ && configReady_;
    install_->setEnabled(enabled);
    remove_->setEnabled(enabled);
}

void CInstallDlg::SetProgressMode(bool on) {
    progressMode_ = on;
    locationGroup_->setVisible(!on);
    installDir_->setVisible(!on);
    browse_->setVisible(!on);
    progressGroup_->setVisible(on);
    progress_->setVisible(on);
    status_->setVisible(on);
    UpdateButtons();
}

// The first call centres and shows the window; later calls only change its text and repaint, so a
// moved window stays where it is.
void CInstallDlg::ShowWait(const std::string& text) {
    // The wait message is a window of the dialog's thread, so its state is only touched there:
    // that serialises ShowWait and CloseWait from every thread.
    SendToThreadOf(this, [this, shown = QString::fromStdString(text)] {
        wait_->SetText(shown);
        if (waitShown_) {
            wait_->update();
            return;
        }
        wait_->ShowCentred();
        waitShown_ = true;
    });
}

void CInstallDlg::ShowWaitId(int id) {
    const std::string text = LoadString(id);
    // An id without text shows nothing rather than an empty wait message.
    if (!text.empty()) {
        ShowWait(text);
    }
}

void CInstallDlg::CloseWait() {
    SendToThreadOf(this, [this] {
        // A second CloseWait finds waitShown_ false and does nothing.
        if (waitShown_) {
            wait_->hide();
            waitShown_ = false;
        }
    });
}

void CInstallDlg::SetProgress(int position, const std::string& text) {
    SendToThreadOf(this, [this, position, shown = QString::fromStdString(text)] {
        // With a 0 to 10 range, position 15 shows as 10 and -3 as 0.
        progress_->setValue(std::clamp(position, progress_->minimum(), progress_->maximum()));
        status_->setText(shown);
    });
}

void CInstallDlg::ResetProgress(int maximum) {
    SendToThreadOf(this, [this, maximum] {
        // An empty range shows an empty bar, not a busy one.
        progress_->setRange(0, std::clamp(maximum, 1, kMaxProgressRange));
        progress_->setValue(0);
        // Clearing the status keeps the last step's text from showing against a new range.
        status_->clear();
    });
}

void CInstallDlg::SetInstallDir(const std::string& dir) {
    SendToThreadOf(this,
                   [this, shown = QString::fromStdString(dir)] { installDir_->setText(shown); });
}

std::string CInstallDlg::GetInstallDir() {
    // The text is read on the dialog's thread; a worker calling this waits for it.
    return SendToThreadOf(this, [this] { return installDir_->text().toStdString(); });
}

void CInstallDlg::SetInstalledState(bool installed, bool removeOnly) {
    SendToThreadOf(this, [this, installed, removeOnly] {
        // An installed product keeps its folder: the edit and Browse are disabled.
        installDir_->setEnabled(!installed);
        browse_->setEnabled(!installed);
        remove_->setVisible(installed);
        if (installed) {
            install_->setVisible(!removeOnly);
            // Remove takes Install's size and row; with Install also shown it moves left to the
            // location group's edge, and with Remove only it stands exactly where Install was.
            QRect place = install_->geometry();
            if (!removeOnly) {
                // Remove at the left of the location group, Install where it was: one row.
                place.moveLeft(locationGroup_->geometry().left());
            }
            remove_->setGeometry(place);
        } else {
            // Selecting the folder lets the first key typed replace it.
            installDir_->selectAll();
        }
        update();
    });
}

void CInstallDlg::SetProductName(const std::string& name) {
    // The title is message 201 formatted with the name, set on the dialog's thread by SetTitle.
    SetTitle(FormatMessageId(201, {name}));
}

std::string CInstallDlg::Title() {
    return SendToThreadOf(this, [this] { return windowTitle().toStdString(); });
}

void CInstallDlg::SetTitle(const std::string& title) {
    SendToThreadOf(this, [this, shown = QString::fromStdString(title)] { setWindowTitle(shown); });
}

void CInstallDlg::Finish() {
    CloseWait();
    // Posted as the ok command is: the dialog ends once its thread comes to it.
    QMetaObject::invokeMethod(this, "accept", Qt::QueuedConnection);
}

void CInstallDlg::WaitForWorkers() {
    // The configuration worker is waited for first, then the main one; each is reset once it has
    // ended, so later calls skip it.
    for (auto* worker : {&configWorker_, &mainWorker_}) {
        if (!*worker) {
            continue;
        }
        while (!(*worker)->Wait(kWorkerSliceMs)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, kWorkerSliceMs);
        }
        worker->reset();
    }
}

void CInstallDlg::closeEvent(QCloseEvent* event) {
    // The close box only takes the wait message away; setup goes on.
    CloseWait();
    // Ignoring the event keeps the close box from closing the dialog or calling reject.
    event->ignore();
}

void CInstallDlg::paintEvent(QPaintEvent* event) {
    // When minimised, only the 16-pixel icon is drawn, centred.
    if (!isMinimized()) {
        QDialog::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QPixmap icon = windowIcon().pixmap(16, 16);
    painter.drawPixmap(rect().center() - icon.rect().center(), icon);
}

int CInstallDlg::Ask(int textId, int captionId) {
    // Returns the box's button id; closing the box answers No.
    return ShowMessageBox(this, LoadString(textId), LoadString(captionId),
                          kMbYesNo | kMbIconQuestion);
}

void CInstallDlg::reject() {
    // The engine stops at its next pause point while the question is open.
    engine_.PauseActions();
    // While the engine is busy, a confirmed question only requests the cancel: the dialog stays
    // open here.
    if (engine_.IsBusy()) {
        if (Ask(300, 301) == kIdYes) {
            // A cancel during loading is remembered, so WatchConfigWorker can end the dialog once
            // loading is over.
            if (configWorker_ && !configWorker_->HasEnded()) {
                cancelWhileLoading_ = true;
            }
            engine_.RequestCancel();
        }
    } else if (Ask(302, 303) == kIdYes) {
        done(QDialog::Rejected);
    }
    engine_.ResumeActions();
}

bool CInstallDlg::TakeLock() {
    // Without a lock function, or once the lock is taken, Install and Remove go ahead.
    if (!tryLock_ || tryLock_()) {
        return true;
    }
    const std::string text = LoadString(306);
    const std::string product = engine_.ProductName();
    // The refusal is logged before the box is shown.
    engine_.Log("Message Box:\n%s\n", text.c_str());
    ShowMessageBox(this, text, FormatMessageId(201, {product.empty() ? kMakerName : product}),
                   kMbIconWarning);
    return false;
}

void CInstallDlg::OnBrowse() {
    // Open at the folder of the edit's path, or the nearest one of its parents that exists.
    std::filesystem::path start = platform::ToHostPath(installDir_->text().toStdString());
    std::error_code error;
    // Climbs to the nearest existing folder: with only /opt present, /opt/a/b becomes /opt/a and
    // then /opt. It stops at the root, whose parent is itself, or on an empty path. The error code
    // makes a failing check count as not a folder, without an exception.
    while (!start.empty() && !std::filesystem::is_directory(start, error)) {
        const auto parent = start.parent_path();
        if (parent == start) {
            break;
        }
        start = parent;
    }
    QFileDialog browser(this, QString::fromStdString(LoadString(304)),
                        QString::fromStdString(start.string()));
    browser.setFileMode(QFileDialog::Directory);
    browser.setOption(QFileDialog::ShowDirsOnly, true);
    // Cancelling, or choosing nothing, leaves the edit unchanged.
    if (browser.exec() != QDialog::Accepted || browser.selectedFiles().isEmpty()) {
        return;
    }
    const std::string chosen = browser.selectedFiles().front().toStdString();
    installDir_->setText(QString::fromStdString(platform::ToWindowsPath(chosen)));
}

void CInstallDlg::StartProgress() {
    SetProgressMode(true);
    // Install and Remove stay hidden for the rest of setup, and Exit is relabelled with string
    // 305.
    install_->hide();
    remove_->hide();
    exit_->setText(QString::fromStdString(LoadString(305)));
}

void CInstallDlg::OnInstall() {
    // Refuses before a configuration has loaded, once progress has started, or when the lock is
    // not taken.
    if (!configReady_ || progressMode_ || !TakeLock()) {
        return;
    }
    CLicenseDlg license(this);
    // Declining leaves the dialog in location mode with no worker started.
    if (license.exec() != QDialog::Accepted) {
        return;
    }
    StartProgress();
    // Holding the worker lets WaitForWorkers and the destructor wait for it.
    mainWorker_ = engine_.StartInstallWorker();
}

void CInstallDlg::OnRemove() {
    if (!configReady_ || progressMode_ || !TakeLock()) {
        return;
    }
    StartProgress();
    // Set after StartProgress, so only removal changes the group's title.
    progressGroup_->setTitle("Removal progress");
    mainWorker_ = engine_.StartRemoveWorker();
}
