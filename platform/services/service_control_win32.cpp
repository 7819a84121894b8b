// Services through Windows' own Service Control Manager: each operation is the manager's call of
// the same name on an SC_HANDLE that the handle objects close when the last copy goes.
#include "platform/base/windows_win32.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/wide_win32.h"
#include "platform/services/service_control.h"

namespace platform {
namespace {

// The longest wait Start allows for a service to leave START_PENDING, 30 s unless changed.
// startTimeoutMs is atomic, so a write through SetServiceStartTimeoutForTests does not race with a
// read in Start on another thread.
constexpr std::uint32_t kDefaultStartTimeoutMs = 30000;
// Start sleeps this long between status queries. With the default timeout that is at most about
// 1500 polls (30000 / 20).
constexpr auto kStartPoll = std::chrono::milliseconds(20);
std::atomic<std::uint32_t> startTimeoutMs{kDefaultStartTimeoutMs};

// CloseServiceHandle runs once, when the last shared_ptr copy of the handle goes away.
std::shared_ptr<void> Own(SC_HANDLE handle) {
    return std::shared_ptr<void>(handle,
                                 [](void* h) { CloseServiceHandle(static_cast<SC_HANDLE>(h)); });
}

// Lends out the raw SC_HANDLE held by a pointer from Own; ownership stays with the shared_ptr.
SC_HANDLE Get(const std::shared_ptr<void>& handle) {
    return static_cast<SC_HANDLE>(handle.get());
}

SC_HANDLE Get(const ServiceHandle& service) {
    return static_cast<SC_HANDLE>(service.SystemHandle());
}

// An optional text of the manager's calls: null leaves it as it is (or takes the default).
const wchar_t* OrNull(const std::wstring& text) {
    // The pointer points into text, so text must outlive the manager's call. Every caller here
    // keeps its wstring alive for the whole call.
    return text.empty() ? nullptr : text.c_str();
}

// The name the service was registered with: the manager finds a service by its name without
// regard to case and gives the key name back for its display name, which is unique too.
std::string RegisteredName(SC_HANDLE manager, const std::wstring& name) {
    // Each buffer holds 256 characters plus the terminator. size counts characters and is written
    // back by each call, so it is reset before the second call.
    wchar_t display[256 + 1] = {};
    DWORD size = 256 + 1;
    if (!GetServiceDisplayNameW(manager, name.c_str(), display, &size)) {
        // On any failure the name keeps the caller's spelling. That name still finds the same
        // service, since only its case can differ from the registered one.
        return WideToUtf8(name);
    }
    wchar_t registered[256 + 1] = {};
    size = 256 + 1;
    if (!GetServiceKeyNameW(manager, display, registered, &size)) {
        return WideToUtf8(name);
    }
    // For example, a service opened as "MYSVC" but registered as "MySvc" gets its display name
    // first, then "MySvc" back from it.
    return WideToUtf8(registered);
}

// SERVICE_STATUS_PROCESS has a fixed size, so one call with sizeof status is enough and needed is
// not read.
bool QueryProcessStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                sizeof status, &needed) != 0;
}

}  // namespace

bool ServiceManager::Open() {
    Close();
    // open_ becomes true only after this succeeds. On failure Open returns false with
    // OpenSCManagerW's last error.
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        return false;
    }
    handle_ = Own(manager);
    open_ = true;
    return true;
}

bool ServiceManager::OpenService(std::string_view name, ServiceHandle& service) const {
    service.Close();
    // Without an open manager the call fails with kErrorInvalidHandle set, as the other methods
    // here do.
    if (!open_) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    const std::wstring wide = Utf8ToWide(name);
    const SC_HANDLE opened = OpenServiceW(Get(handle_), wide.c_str(), SERVICE_ALL_ACCESS);
    if (opened == nullptr) {
        return false;
    }
    std::shared_ptr<void> owned = Own(opened);
    // The handle carries the registered spelling because the manager matched the name without
    // regard to case. A failed lookup still leaves an open handle under the given name.
    service = ServiceHandle(RegisteredName(Get(handle_), wide), std::move(owned));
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
    const std::wstring wideName = Utf8ToWide(name);
    const std::wstring display = Utf8ToWide(displayName);
    const std::wstring path = Utf8ToWide(binaryPathName);
    // An empty display name or account becomes null through OrNull. The path is passed as it is,
    // even when empty.
    const std::wstring account = Utf8ToWide(serviceStartName);
    // No account is LocalSystem's, as the manager takes a null one.
    const SC_HANDLE created = CreateServiceW(
        Get(handle_), wideName.c_str(), OrNull(display), SERVICE_ALL_ACCESS, serviceType, startType,
        SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr, OrNull(account), nullptr);
    if (created == nullptr) {
        return false;
    }
    // The name is kept as the caller gave it, with no lookup of its registered spelling.
    service = ServiceHandle(std::string(name), Own(created));
    return true;
}

bool ServiceManager::EnumServices(std::vector<std::string>& names) const {
    names.clear();
    if (!open_) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // resume is updated by each call, so every round goes on after the last entry the manager
    // returned.
    DWORD resume = 0;
    std::vector<BYTE> buffer(16 * 1024);
    for (;;) {
        DWORD needed = 0;
        DWORD count = 0;
        const BOOL done = EnumServicesStatusExW(
            Get(handle_), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(),
            static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr);
        // The error is read at once, before the conversions and push_back below run.
        const DWORD error = ::GetLastError();
        // ERROR_MORE_DATA is a partial success: the entries that fitted are in the buffer, and
        // count says how many.
        if (!done && error != ERROR_MORE_DATA) {
            return false;
        }
        // The name pointers point further into this same buffer. Each name is copied out before
        // the next round overwrites it.
        const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) {
            names.push_back(WideToUtf8(entries[i].lpServiceName));
        }
        if (done) {
            return true;
        }
        // The rest does not fit: the next round goes on from the resume point, with room for
        // at least the next entry.
        if (count == 0 && needed > buffer.size()) {
            // needed counts the bytes of the remaining entries, so the grown buffer takes them in
            // one more round.
            buffer.resize(needed);
        }
    }
}

bool ServiceHandle::QueryStatus(ServiceStatus& status) const {
    if (!IsOpen()) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    SERVICE_STATUS_PROCESS current{};
    if (!QueryProcessStatus(Get(*this), current)) {
        return false;
    }
    // Only type, state and process id are copied. The process id is 0 while the service has no
    // running process.
    status.serviceType = current.dwServiceType;
    status.currentState = current.dwCurrentState;
    status.processId = current.dwProcessId;
    return true;
}

bool ServiceHandle::QueryConfig(ServiceConfig& config) const {
    if (!IsOpen()) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    DWORD needed = 0;
    // The bare struct holds none of the strings that follow it. So the first call normally fails
    // with ERROR_INSUFFICIENT_BUFFER, and needed gives the full size.
    std::vector<BYTE> buffer(sizeof(QUERY_SERVICE_CONFIGW));
    while (!QueryServiceConfigW(Get(*this), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                                static_cast<DWORD>(buffer.size()), &needed)) {
        // A needed no larger than the buffer would repeat the same call for ever. It therefore
        // ends the loop as a failure, as any other error does.
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size()) {
            return false;
        }
        buffer.resize(needed);
    }
    const auto* found = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
    // Null fields become empty strings, so a missing account and an empty one read the same.
    const auto text = [](const wchar_t* value) {
        return value != nullptr ? WideToUtf8(value) : std::string();
    };
    config.serviceType = found->dwServiceType;
    config.startType = found->dwStartType;
    config.binaryPathName = text(found->lpBinaryPathName);
    config.serviceStartName = text(found->lpServiceStartName);
    config.displayName = text(found->lpDisplayName);
    return true;
}

bool ServiceHandle::Start() {
    if (!IsOpen()) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (!StartServiceW(Get(*this), 0, nullptr)) {
        return false;
    }
    // The manager returns once the service's process has connected; callers here count on a
    // service that runs, so wait for it to leave START_PENDING as it reports its state.
    const auto giveUp =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeoutMs.load());
    // The loop ends in one of three ways. A failed query returns false with its error. STOPPED
    // returns false with kErrorProcessAborted. Any other state, or reaching the deadline, returns
    // true, so true does not prove the service is RUNNING.
    for (;;) {
        SERVICE_STATUS_PROCESS status{};
        if (!QueryProcessStatus(Get(*this), status)) {
            return false;
        }
        if (status.dwCurrentState == SERVICE_STOPPED) {
            SetLastError(kErrorProcessAborted);
            return false;
        }
        // For example, a service that reports RUNNING after 100 ms returns true after about five
        // polls of 20 ms.
        if (status.dwCurrentState != SERVICE_START_PENDING ||
            std::chrono::steady_clock::now() >= giveUp) {
            return true;
        }
        std::this_thread::sleep_for(kStartPoll);
    }
}

bool ServiceHandle::Control(std::uint32_t control, ServiceStatus& status) {
    if (!IsOpen()) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    SERVICE_STATUS after{};
    if (!ControlService(Get(*this), control, &after)) {
        return false;
    }
    status.serviceType = after.dwServiceType;
    status.currentState = after.dwCurrentState;
    // The process id is only in the extended status; a service that has ended has none.
    SERVICE_STATUS_PROCESS current{};
    // A failed query does not fail Control, since the control has already been delivered.
    // processId falls back to 0.
    status.processId = QueryProcessStatus(Get(*this), current) ? current.dwProcessId : 0;
    return true;
}

bool ServiceHandle::Delete() {
    if (!IsOpen()) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // The manager removes the entry only after every handle to the service is closed, this one
    // included.
    return DeleteService(Get(*this)) != 0;
}

bool ServiceHandle::ChangeConfig(std::uint32_t serviceType, std::uint32_t startType,
                                 std::string_view binaryPathName, std::string_view serviceStartName,
                                 std::string_view displayName) {
    if (!IsOpen()) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    const std::wstring path = Utf8ToWide(binaryPathName);
    const std::wstring account = Utf8ToWide(serviceStartName);
    const std::wstring display = Utf8ToWide(displayName);
    // Error control is never changed. An empty text stays unchanged through OrNull. serviceType
    // and startType are passed as given, so a caller keeps either one with SERVICE_NO_CHANGE.
    return ChangeServiceConfigW(Get(*this), serviceType, startType, SERVICE_NO_CHANGE, OrNull(path),
                                nullptr, nullptr, nullptr, OrNull(account), nullptr,
                                OrNull(display)) != 0;
}

void SetServiceStartTimeoutForTests(std::uint32_t timeoutMs) {
    // Applies to Start calls begun afterwards. A Start already waiting keeps the deadline it
    // computed.
    startTimeoutMs = timeoutMs;
}

}  // namespace platform
