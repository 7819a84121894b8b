// Starting the report tool through the shell and watching for its finished report.
#include "diagnostics/sys_info_report.h"

#include <chrono>
#include <thread>

#include "platform/base/paths.h"
#include "platform/files/change_notification.h"
#include "platform/files/file.h"
#include "platform/files/file_ops.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell_execute.h"

namespace {

// Registry key under the local machine whose "Path" value names the tool outright; FindTool tries
// it first.
constexpr const char* kToolKey = "Software\\Microsoft\\Shared Tools\\MSInfo";
// Fallback key whose "MSInfo" value names only the folder that holds the tool.
constexpr const char* kToolLocationKey = "Software\\Microsoft\\Shared Tools Location";
constexpr const char* kToolProgram = "MSInfo32.exe";
// The double "+" is what the tool has always been given; it reads it as an empty category.
constexpr const char* kCategories =
    "SystemSummary+ComponentsPorts+ComponentsUSB++ComponentsPrinting+ComponentsStorage+"
    "ComponentsProblemDevices"
    "+ResourcesIO+ResourcesMemory"
    "+SWEnvEnvVars+SWEnvServices+SWEnvStartupPrograms+SWEnvRunningTasks+internetexplorer";
// FindTool treats a "Path" value of this many characters or more as unusable and returns empty.
constexpr std::size_t kMaxPath = 260;
// Serves both as the change-notification wait and as the sleep between open attempts, so Stop is
// noticed within about half a second in either loop.
constexpr std::uint32_t kPollMs = 500;
// With 500 ms between tries, WatchUntilWritten gives up after 49 sleeps, roughly 24.5 seconds
// after the report first appears.
constexpr int kMaxOpenAttempts = 50;
// Wait result meaning the notification fired; any other result counts as a time-out.
constexpr std::uint32_t kWaitObject0 = 0;

// Maps the four known launch failure codes to short texts; any other code gets the generic one.
std::string StartFailure(std::uintptr_t result) {
    switch (result) {
        case platform::kSeErrOutOfMemory:
            return "OOM";
        case platform::kSeErrFileNotFound:
            return "File not found";
        case platform::kSeErrPathNotFound:
            return "Path not found";
        case platform::kSeErrBadFormat:
            return "Bad format";
        default:
            return "Some other error";
    }
}

// The folder part of a path at its last separator; empty without one.
std::string FolderOfReport(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    if (slash == std::string::npos) {
        return {};
    }
    // A separator at index 0 is kept, so "\r.txt" gives "\" rather than an empty folder, while
    // "C:\out\r.txt" gives "C:\out".
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

bool Exists(const std::string& path) {
    return platform::GetFileAttributes(path) != platform::kInvalidAttributes;
}

}  // namespace

CSysInfoReport::CSysInfoReport(ILogFile& logOwner) : owner(logOwner) {}

// Stopping here keeps the watcher, whose lambda captures this, from running on after the object is
// gone.
CSysInfoReport::~CSysInfoReport() {
    Stop();
}

std::string CSysInfoReport::FindTool() {
    platform::RegKey key;
    if (platform::RegKey::Open(platform::RootKey::kLocalMachine, kToolKey, key) == 0) {
        // The first place decides, even when its value is missing.
        std::string path;
        // A value read without error and under 260 characters is returned as it stands; a read
        // error or a longer value yields empty, and the fallback key is not consulted.
        if (key.QueryString("Path", path) != 0 || path.size() >= kMaxPath) {
            return {};
        }
        return path;
    }
    std::string folder;
    if (platform::RegKey::Open(platform::RootKey::kLocalMachine, kToolLocationKey, key) != 0 ||
        key.QueryString("MSInfo", folder) != 0 || folder.empty()) {
        return {};
    }
    // "C:\Tools" thus becomes "C:\Tools\" followed by the program name.
    if (!platform::IsPathSeparator(folder.back())) {
        // A host folder ("/opt/tools") keeps its own separator.
        folder += folder.front() == '/' ? '/' : '\\';
    }
    return folder + kToolProgram;
}

std::string CSysInfoReport::Parameters(const std::string& path) {
    // Example: "C:\r.txt" gives "/report C:\r.txt /categories SystemSummary+...", with the path
    // inserted exactly as passed.
    return "/report " + path + " /categories " + kCategories;
}

bool CSysInfoReport::Start(const std::string& path) {
    // Any earlier watcher is ended first, so one object never has two watchers reading reportPath.
    Stop();
    const std::string tool = FindTool();
    if (tool.empty()) {
        SetStatus("No MSInfo.exe application", false);
        return false;
    }
    // An old report must never be taken for the new one.
    platform::DeleteFile(path);
    // Set before the launch and before the watcher starts, because Watch reads it without taking a
    // lock.
    reportPath = path;
    const std::uintptr_t result =
        platform::ShellExecute("open", tool, Parameters(path), "", platform::kSwShowNormal);
    // Values of 32 or less mean the launch failed; the watcher is then not started and running
    // stays false.
    if (result <= 32) {
        SetStatus(StartFailure(result), false);
        return false;
    }
    {
        // running is true before the thread exists, so Watch's first IsRunning check cannot end
        // its loop straight away.
        std::lock_guard lock(runLock);
        running = true;
    }
    watcher = platform::WorkerThread::Start([this] { return Watch(); });
    return true;
}

bool CSysInfoReport::WaitForCompletion(std::uint32_t milliseconds) {
    // done is set by Watch when it ends, so a time-out gives false; after that, completed tells a
    // finished report from an abandoned watch.
    if (!done.Wait(milliseconds)) {
        return false;
    }
    std::lock_guard lock(runLock);
    return completed;
}

void CSysInfoReport::Stop() {
    if (!watcher) {
        return;
    }
    {
        std::lock_guard lock(runLock);
        running = false;
    }
    { std::lock_guard wait(threadLock); }
    watcher.reset();
}

std::string CSysInfoReport::Status() const {
    std::lock_guard lock(runLock);
    return status;
}

bool CSysInfoReport::IsRunning() {
    std::lock_guard lock(runLock);
    return running;
}

void CSysInfoReport::SetStatus(const std::string& text, bool log) {
    {
        std::lock_guard lock(runLock);
        status = text;
    }
    if (log) {
        owner.Log("%s", text.c_str());
    }
}

std::uint32_t CSysInfoReport::Watch() {
    // Held until Watch returns; Stop waits on it.
    std::lock_guard life(threadLock);
    // A report path without a folder is watched in the current directory.
    std::string folder = FolderOfReport(reportPath);
    if (folder.empty()) {
        folder = platform::GetCurrentDirectory();
        if (folder.empty()) {
            return 0;
        }
    }
    auto notification =
        platform::ChangeNotification::FindFirst(folder, false, platform::kNotifyChangeFileName);
    if (notification) {
        // The tool may have created the file before the notification was set up: look once as
        // though it had been signalled, so that such a report is not missed.
        bool signalled = true;
        for (;;) {
            if (!IsRunning()) {
                break;
            }
            if (signalled && Exists(reportPath)) {
                WatchUntilWritten();
                break;
            }
            // Re-arms the notification before each wait; a failure ends the watch with completed
            // still false.
            if (!notification->FindNext()) {
                break;
            }
            // A time-out leaves signalled false, so the next pass only checks running and waits
            // again without touching the file system.
            signalled = notification->Wait(kPollMs) == kWaitObject0;
        }
        notification.reset();
    }
    // Signals WaitForCompletion whether the report completed, the retries ran out or Stop ended
    // the watch.
    done.Set();
    return 0;
}

void CSysInfoReport::WatchUntilWritten() {
    platform::File report;
    // Opening with no sharing succeeds only once no other handle, the tool's included, is open on
    // the file, which is taken as the tool having finished writing it.
    for (int failures = 0; !report.Open(reportPath, platform::kAccessRead,
                                        platform::Creation::kOpenExisting, platform::kShareNone);) {
        if (++failures >= kMaxOpenAttempts) {
            SetStatus("Report MAX_OPEN_ATTEMPTS reached", true);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        // Checked after each sleep so that Stop cuts the retries short without setting completed.
        if (!IsRunning()) {
            return;
        }
    }
    {
        // completed and status change together under one lock, so a caller that sees completed
        // also sees the matching status.
        std::lock_guard lock(runLock);
        completed = true;
        status = "Report completed";
    }
    owner.Log("%s", "Report completed");
    report.Close();
}
