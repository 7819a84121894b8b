// The service control manager over the registry and the services' run-time files.
// Linux only: Windows provides the service control manager itself.
#include "platform/services/service_control.h"

#include <signal.h>
#include <strings.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/base/sysroot.h"
#include "platform/base/text.h"
#include "platform/base/system_folders.h"
#include "platform/processes/process_spawn_posix.h"
#include "platform/registry/registry.h"
#include "platform/services/service_runtime_posix.h"

namespace platform {
namespace {

using service_detail::ProcessMark;

constexpr char kServiceNameVariable[] = "MARNOCK_SERVICE_NAME";
constexpr char kDeleteFlag[] = "DeleteFlag";
constexpr std::uint32_t kDefaultStartTimeoutMs = 30000;
constexpr auto kStartPoll = std::chrono::milliseconds(10);

std::atomic<std::uint32_t> startTimeoutMs{kDefaultStartTimeoutMs};

std::uint32_t DwordOr(const RegKey& key, std::string_view name, std::uint32_t fallback) {
    std::uint32_t value = 0;
    return key.QueryDword(name, value) == 0 ? value : fallback;
}

std::string StringOr(const RegKey& key, std::string_view name, std::string fallback) {
    std::string value;
    return key.QueryString(name, value) == 0 ? value : fallback;
}

bool IsWin32Service(std::uint32_t type) {
    return (type & (kServiceWin32OwnProcess | kServiceWin32ShareProcess)) != 0;
}

bool MarkedForDeletion(const RegKey& key) {
    return DwordOr(key, kDeleteFlag, 0) != 0;
}

std::uint32_t StateOf(std::string_view name, ProcessMark& process) {
    const std::string dir = service_detail::RuntimeDir(name);
    if (dir.empty()) {
        process = {};
        return kServiceStopped;
    }
    return service_detail::CurrentState(dir, process);
}

// Removes the key and the run-time files of a service that has stopped.
std::uint32_t FinishDeletion(RegKey& services, const std::string& name) {
    if (const std::string dir = service_detail::RuntimeDir(name); !dir.empty()) {
        service_detail::RemoveRuntime(dir);
    }
    return services.DeleteTree(name);
}

// The service's key, and its name as it was registered when storedName is given. 1060 when it
// is missing; a service marked for deletion whose process has ended is deleted now and is
// missing too.
bool OpenServiceKey(std::string_view name, RegKey& key, std::string* storedName = nullptr) {
    if (!service_detail::IsValidServiceName(name)) {
        return false;
    }
    RegKey services;
    if (const std::uint32_t error = RegKey::Open(RootKey::kLocalMachine, kServicesKey, services)) {
        SetLastError(error == kErrorFileNotFound ? kErrorServiceDoesNotExist : error);
        return false;
    }
    if (const std::uint32_t error = services.OpenSubKey(name, key)) {
        SetLastError(error == kErrorFileNotFound ? kErrorServiceDoesNotExist : error);
        return false;
    }
    ProcessMark process;
    if (MarkedForDeletion(key) && StateOf(name, process) == kServiceStopped) {
        key.Close();
        FinishDeletion(services, std::string(name));
        SetLastError(kErrorServiceDoesNotExist);
        return false;
    }
    if (storedName != nullptr) {
        *storedName = std::string(name);
        std::string each;
        for (std::uint32_t i = 0; services.EnumKey(i, each) == 0; ++i) {
            if (each.size() == name.size() &&
                strncasecmp(each.c_str(), name.data(), name.size()) == 0) {
                *storedName = each;
                break;
            }
        }
    }
    return true;
}

// Whether a name is taken for a service other than `self`: as another service's name or as
// its display name, compared without regard to case. Windows keeps names and display names
// unique together in its database (1078 otherwise).
bool NameTakenByAnother(std::string_view wanted, std::string_view self) {
    RegKey services;
    if (wanted.empty() ||
        RegKey::Open(RootKey::kLocalMachine, kServicesKey, services) != kErrorSuccess) {
        return false;
    }
    const std::string lowerWanted = AsciiLower(wanted);
    const std::string lowerSelf = AsciiLower(self);
    std::string each;
    for (std::uint32_t i = 0; services.EnumKey(i, each) == kErrorSuccess; ++i) {
        if (AsciiLower(each) == lowerSelf) {
            continue;
        }
        if (AsciiLower(each) == lowerWanted) {
            return true;
        }
        RegKey key;
        std::string display;
        if (services.OpenSubKey(each, key) == kErrorSuccess &&
            key.QueryString("DisplayName", display) == kErrorSuccess &&
            AsciiLower(display) == lowerWanted) {
            return true;
        }
    }
    return false;
}

// What an operation on an open service handle does with the service's key.
enum class KeyUse {
    kRead,    // reads it as it stands
    kUse,     // acts on the service (a deletion that waited for it to stop is finished first)
    kChange,  // changes the service: refused for one marked for deletion
};

// Opens the key of the service a handle names; false with the last error set.
bool OpenKeyOf(bool handleOpen, const std::string& name, KeyUse use, RegKey& key) {
    if (!handleOpen) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (use == KeyUse::kRead) {
        if (const std::uint32_t error = RegKey::Open(
                RootKey::kLocalMachine, std::string(kServicesKey) + "\\" + name, key)) {
            SetLastError(error == kErrorFileNotFound ? kErrorServiceDoesNotExist : error);
            return false;
        }
        return true;
    }
    if (!OpenServiceKey(name, key)) {
        // The service was deleted while this handle was open. Windows keeps it in its database,
        // marked for deletion, until the last handle to it closes, so this handle's operations
        // meet a service marked for deletion rather than none.
        if (GetLastError() == kErrorServiceDoesNotExist) {
            SetLastError(kErrorServiceMarkedForDelete);
        }
        return false;
    }
    if (use == KeyUse::kChange && MarkedForDeletion(key)) {
        SetLastError(kErrorServiceMarkedForDelete);
        return false;
    }
    return true;
}

// ImagePath with the variables a service's path may hold on Windows.
std::string ExpandImagePath(std::string text) {
    const std::string windows = GetWindowsDirectory();
    for (const char* variable : {"%SystemRoot%", "%windir%"}) {
        const std::size_t length = std::char_traits<char>::length(variable);
        for (std::size_t at = 0; at + length <= text.size();) {
            if (strncasecmp(text.c_str() + at, variable, length) == 0) {
                text.replace(at, length, windows);
                at += windows.size();
            } else {
                ++at;
            }
        }
    }
    return text;
}

// Waits for a process that no longer answers to end, so that the next start finds it gone.
void WaitUntilGone(const ProcessMark& process) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (service_detail::IsAlive(process) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(kStartPoll);
    }
}

}  // namespace

bool ServiceManager::Open() {
    open_ = false;
    RegKey services;
    if (const std::uint32_t error =
            RegKey::Create(RootKey::kLocalMachine, kServicesKey, services)) {
        SetLastError(error);
        return false;
    }
    open_ = true;
    return true;
}

bool ServiceManager::OpenService(std::string_view name, ServiceHandle& service) const {
    service.Close();
    if (!open_) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    RegKey key;
    std::string storedName;
    if (!OpenServiceKey(name, key, &storedName)) {
        return false;
    }
    // Named as registered, so that the service's program learns its name as it was given.
    service = ServiceHandle(std::move(storedName));
    return true;
}

bool ServiceManager::CreateService(std::string_view name, std::string_view displayName,
                                   std::uint32_t serviceType, std::uint32_t startType,
                                   std::string_view binaryPathName,
                                   std::string_view serviceStartName,
                                   ServiceHandle& service) const {
    service.Close();
    if (!open_) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (!service_detail::IsValidServiceName(name)) {
        return false;
    }
    if (binaryPathName.empty() || startType > kServiceDisabled) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    RegKey existing;
    if (OpenServiceKey(name, existing)) {
        SetLastError(MarkedForDeletion(existing) ? kErrorServiceMarkedForDelete
                                                 : kErrorServiceExists);
        return false;
    }
    if (GetLastError() != kErrorServiceDoesNotExist) {
        return false;
    }
    if (NameTakenByAnother(name, name) || NameTakenByAnother(displayName, name)) {
        SetLastError(kErrorDuplicateServiceName);
        return false;
    }
    RegKey services;
    RegKey key;
    std::uint32_t error = RegKey::Create(RootKey::kLocalMachine, kServicesKey, services);
    if (error == 0) {
        error = services.CreateSubKey(name, key);
    }
    const std::string path(binaryPathName);
    const std::string account =
        serviceStartName.empty() ? std::string(kLocalSystem) : std::string(serviceStartName);
    if (error == 0) {
        error = key.SetValue("ImagePath", kRegExpandSz, path.c_str(), path.size() + 1);
    }
    if (error == 0) {
        error = key.SetDword("Type", serviceType);
    }
    if (error == 0) {
        error = key.SetDword("Start", startType);
    }
    if (error == 0) {
        error = key.SetDword("ErrorControl", 1);
    }
    if (error == 0) {
        error = key.SetString("ObjectName", account);
    }
    if (error == 0 && !displayName.empty()) {
        error = key.SetString("DisplayName", displayName);
    }
    if (error != 0) {
        SetLastError(error);
        return false;
    }
    // Marks left by an earlier service of the same name mean nothing to this one.
    if (const std::string dir = service_detail::RuntimeDir(name); !dir.empty()) {
        service_detail::RemoveRuntime(dir);
    }
    service = ServiceHandle(std::string(name));
    return true;
}

bool ServiceManager::EnumServices(std::vector<std::string>& names) const {
    names.clear();
    if (!open_) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    RegKey services;
    if (const std::uint32_t error = RegKey::Open(RootKey::kLocalMachine, kServicesKey, services)) {
        SetLastError(error);
        return false;
    }
    std::vector<std::string> all;
    std::string name;
    for (std::uint32_t i = 0; services.EnumKey(i, name) == 0; ++i) {
        all.push_back(name);
    }
    for (const std::string& candidate : all) {
        RegKey key;
        if (services.OpenSubKey(candidate, key) != 0 || !IsWin32Service(DwordOr(key, "Type", 0))) {
            continue;
        }
        // Looking it up finishes the deletion of a service that was marked and has ended.
        if (OpenServiceKey(candidate, key)) {
            names.push_back(candidate);
        }
    }
    return true;
}

bool ServiceHandle::QueryStatus(ServiceStatus& status) const {
    RegKey key;
    if (!OpenKeyOf(IsOpen(), name_, KeyUse::kRead, key)) {
        return false;
    }
    ProcessMark process;
    status.serviceType = DwordOr(key, "Type", kServiceWin32OwnProcess);
    status.currentState = StateOf(name_, process);
    status.processId = static_cast<std::uint32_t>(process.pid);
    return true;
}

bool ServiceHandle::QueryConfig(ServiceConfig& config) const {
    RegKey key;
    if (!OpenKeyOf(IsOpen(), name_, KeyUse::kRead, key)) {
        return false;
    }
    config.serviceType = DwordOr(key, "Type", kServiceWin32OwnProcess);
    config.startType = DwordOr(key, "Start", kServiceDemandStart);
    config.binaryPathName = StringOr(key, "ImagePath", "");
    config.serviceStartName = StringOr(
        key, "ObjectName", IsWin32Service(config.serviceType) ? kLocalSystem : std::string());
    config.displayName = StringOr(key, "DisplayName", name_);
    return true;
}

bool ServiceHandle::Start() {
    RegKey key;
    if (!OpenKeyOf(IsOpen(), name_, KeyUse::kChange, key)) {
        return false;
    }
    if (DwordOr(key, "Start", kServiceDemandStart) == kServiceDisabled) {
        SetLastError(kErrorServiceDisabled);
        return false;
    }
    if (!IsWin32Service(DwordOr(key, "Type", kServiceWin32OwnProcess))) {
        // Drivers are the host's business.
        SetLastError(kErrorNotSupported);
        return false;
    }
    const std::string dir = service_detail::RuntimeDir(name_);
    if (dir.empty()) {
        return false;
    }
    service_detail::RuntimeLock lock(dir);
    ProcessMark process;
    if (service_detail::CurrentState(dir, process) != kServiceStopped) {
        SetLastError(kErrorServiceAlreadyRunning);
        return false;
    }

    process_detail::SpawnRequest request;
    const std::string imagePath = ExpandImagePath(StringOr(key, "ImagePath", ""));
    if (!process_detail::ResolveCommandLine({}, imagePath, request.hostProgram,
                                            request.arguments)) {
        return false;
    }
    request.detached = true;
    request.outputPath = dir + "/output.log";
    request.hostDirectory = ToHostPath(GetWindowsDirectory() + "\\System32");
    request.environment = {{"MARNOCK_SYSROOT", SysrootDir()}, {kServiceNameVariable, name_}};
    // No process may run the service's program unless its state files name it, so that whoever
    // comes next (above all the recovery of a run killed here) can find it and end it. The new
    // process therefore waits at a gate before it runs the program: the process file is written
    // first, naming it and this process as its starter, and only then is the gate opened
    // (process_detail::SpawnRequest::beforeExec). When this process is killed before that, the
    // gate's pipe ends with it and the new process ends without running anything. Once the
    // program runs, a start-pending service whose starter has ended is a start nobody waits for
    // any more, and a stop ends it (Control). The record is renamed into place but not flushed
    // to disk: it need only outlive this process, and a power loss ends the service too.
    ProcessMark starter;
    starter.pid = getpid();
    if (!process_detail::ProcessStartTime(starter.pid, starter.startTime)) {
        SetLastError(kErrorProcessAborted);
        return false;
    }
    service_detail::ClearMarks(dir);
    request.beforeExec = [&dir, &process, &starter](pid_t started) {
        service_detail::TestPoint("spawned");
        process.pid = started;
        if (!process_detail::ProcessStartTime(started, process.startTime)) {
            SetLastError(kErrorProcessAborted);
            return false;
        }
        if (!service_detail::RecordStart(dir, process, starter)) {
            return false;
        }
        service_detail::TestPoint("recorded");
        return true;
    };
    pid_t pid = 0;
    if (!process_detail::Spawn(request, pid)) {
        // A process that was recorded but could not run the program ends by itself.
        if (process.pid != 0) {
            WaitUntilGone(process);
        }
        return false;
    }
    service_detail::TestPoint("released");

    // As the service control manager does, wait for the service to say that it runs.
    const auto giveUp =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeoutMs.load());
    for (;;) {
        const std::uint32_t state = service_detail::CurrentState(dir, process);
        if (state == kServiceRunning || state == kServiceStopPending) {
            return true;
        }
        if (state == kServiceStopped) {
            SetLastError(kErrorProcessAborted);
            return false;
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            kill(-pid, SIGKILL);
            WaitUntilGone(process);
            SetLastError(kErrorServiceRequestTimeout);
            return false;
        }
        std::this_thread::sleep_for(kStartPoll);
    }
}

bool ServiceHandle::Control(std::uint32_t control, ServiceStatus& status) {
    RegKey key;
    if (!OpenKeyOf(IsOpen(), name_, KeyUse::kUse, key)) {
        return false;
    }
    if (control != kServiceControlStop) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    const std::string dir = service_detail::RuntimeDir(name_);
    if (dir.empty()) {
        return false;
    }
    service_detail::RuntimeLock lock(dir);
    ProcessMark process;
    const std::uint32_t state = service_detail::CurrentState(dir, process);
    if (state == kServiceStopped) {
        SetLastError(kErrorServiceNotActive);
        return false;
    }
    // A start whose starter ended before the service reported (a run killed in the middle of
    // StartService) has nobody left to wait for it: it is ended as its start's time-out would
    // have ended it, whether or not the program runs yet.
    const bool abandoned = state == kServiceStartPending && service_detail::StartAbandoned(dir);
    if (state != kServiceRunning && !abandoned) {
        SetLastError(kErrorServiceCannotAcceptCtrl);
        return false;
    }
    if (!service_detail::RecordStopRequest(dir, process)) {
        return false;
    }
    // The service leads its own process group: the stop reaches whatever it started too.
    if (abandoned) {
        kill(-process.pid, SIGKILL);
        WaitUntilGone(process);
    } else {
        kill(-process.pid, SIGTERM);
    }
    status.serviceType = DwordOr(key, "Type", kServiceWin32OwnProcess);
    status.currentState = service_detail::CurrentState(dir, process);
    status.processId = static_cast<std::uint32_t>(process.pid);
    return true;
}

bool ServiceHandle::Delete() {
    RegKey key;
    if (!OpenKeyOf(IsOpen(), name_, KeyUse::kChange, key)) {
        return false;
    }
    const std::string dir = service_detail::RuntimeDir(name_);
    if (dir.empty()) {
        return false;
    }
    service_detail::RuntimeLock lock(dir);
    ProcessMark process;
    if (service_detail::CurrentState(dir, process) != kServiceStopped) {
        if (const std::uint32_t error = key.SetDword(kDeleteFlag, 1)) {
            SetLastError(error);
            return false;
        }
        return true;
    }
    key.Close();
    RegKey services;
    std::uint32_t error = RegKey::Open(RootKey::kLocalMachine, kServicesKey, services);
    if (error == 0) {
        error = FinishDeletion(services, name_);
    }
    if (error != 0) {
        SetLastError(error);
        return false;
    }
    return true;
}

bool ServiceHandle::ChangeConfig(std::uint32_t serviceType, std::uint32_t startType,
                                 std::string_view binaryPathName, std::string_view serviceStartName,
                                 std::string_view displayName) {
    RegKey key;
    if (!OpenKeyOf(IsOpen(), name_, KeyUse::kChange, key)) {
        return false;
    }
    if (startType != kServiceNoChange && startType > kServiceDisabled) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (NameTakenByAnother(displayName, name_)) {
        SetLastError(kErrorDuplicateServiceName);
        return false;
    }
    std::uint32_t error = 0;
    if (serviceType != kServiceNoChange) {
        error = key.SetDword("Type", serviceType);
    }
    if (error == 0 && startType != kServiceNoChange) {
        error = key.SetDword("Start", startType);
    }
    if (error == 0 && !binaryPathName.empty()) {
        const std::string path(binaryPathName);
        error = key.SetValue("ImagePath", kRegExpandSz, path.c_str(), path.size() + 1);
    }
    if (error == 0 && !serviceStartName.empty()) {
        error = key.SetString("ObjectName", serviceStartName);
    }
    if (error == 0 && !displayName.empty()) {
        error = key.SetString("DisplayName", displayName);
    }
    if (error != 0) {
        SetLastError(error);
        return false;
    }
    return true;
}

std::string CurrentServiceName() {
    const char* name = std::getenv(kServiceNameVariable);
    return name != nullptr ? std::string(name) : std::string();
}

bool ReportServiceRunning() {
    const std::string name = CurrentServiceName();
    if (name.empty() || !service_detail::IsValidServiceName(name)) {
        SetLastError(kErrorFailedServiceControllerConnect);
        return false;
    }
    ProcessMark self;
    self.pid = getpid();
    if (!process_detail::ProcessStartTime(self.pid, self.startTime)) {
        SetLastError(kErrorFailedServiceControllerConnect);
        return false;
    }
    const std::string dir = service_detail::RuntimeDir(name);
    return !dir.empty() && service_detail::RecordRunning(dir, self);
}

void SetServiceStartTimeoutForTests(std::uint32_t timeoutMs) {
    startTimeoutMs = timeoutMs;
}

}  // namespace platform
