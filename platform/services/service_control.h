// Services: on Linux the system root's service control manager (services registered in the
// registry, started as detached processes, stopped with SIGTERM to their process group; no
// daemon), on Windows the machine's own Service Control Manager.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Service types, start types, states and controls, numbered as Windows numbers them.
enum ServiceType : std::uint32_t {
    kServiceKernelDriver = 0x1,
    kServiceFileSystemDriver = 0x2,
    kServiceWin32OwnProcess = 0x10,
    kServiceWin32ShareProcess = 0x20,
};
enum ServiceStartType : std::uint32_t {
    kServiceBootStart = 0,
    kServiceSystemStart = 1,
    kServiceAutoStart = 2,
    kServiceDemandStart = 3,
    kServiceDisabled = 4,
};
enum ServiceState : std::uint32_t {
    kServiceStopped = 1,
    kServiceStartPending = 2,
    kServiceStopPending = 3,
    kServiceRunning = 4,
};
constexpr std::uint32_t kServiceControlStop = 1;
constexpr std::uint32_t kServiceNoChange = 0xFFFFFFFF;
constexpr char kLocalSystem[] = "LocalSystem";

// Where the registry keeps the services: HKLM\SYSTEM\CurrentControlSet\Services\<name>.
constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";

struct ServiceStatus {
    std::uint32_t serviceType = 0;
    std::uint32_t currentState = kServiceStopped;
    std::uint32_t processId = 0;  // of the service's process while it lives
};

struct ServiceConfig {
    std::uint32_t serviceType = 0;
    std::uint32_t startType = 0;
    std::string binaryPathName;    // ImagePath as written
    std::string serviceStartName;  // ObjectName; "LocalSystem" when it has none
    std::string displayName;
};

// How services behave on Windows: each operation is the Service Control Manager's call of the
// same name (OpenSCManagerW, OpenServiceW, CreateServiceW, StartServiceW, ControlService,
// QueryServiceStatusEx, QueryServiceConfigW, ChangeServiceConfigW, DeleteService, and
// EnumServicesStatusExW), with its own error codes. Two things the layer adds, so that callers
// see one behaviour on both systems: Start waits, as below, until the service has left
// START_PENDING (StartServiceW itself returns once the service's process has connected), fails
// with 1067 when it has stopped again by then, and succeeds, as StartServiceW did, when the
// start time-out passes first; Name() is the name the service was
// registered with, whatever the case of the name it was opened by.
//
// How services behave on Linux.
//
// A service is the registry key HKLM\SYSTEM\CurrentControlSet\Services\<name> with the values
// ImagePath (a command line), ObjectName (the account), Start, Type and DisplayName. Starting
// runs ImagePath (with %SystemRoot% expanded) as a detached process in a session of its own,
// with C:\Windows\System32 as its current folder, standard input from /dev/null and output
// and error appended to <system root>/services/<name>/output.log. The process learns its
// service name from the environment variable MARNOCK_SERVICE_NAME. What happens at run time
// is kept beside that log: the process id and start time of the service's process (from
// /proc, so that a process id used again by another program is never taken for it), and the
// marks for "reported running" and "asked to stop".
//
// The state is read from that process: STOPPED when it does not live; START_PENDING until the
// process reports itself running with ReportServiceRunning (what a Windows service does when
// it connects to its dispatcher); RUNNING after that; STOP_PENDING once a stop was asked for
// while it still lives. StartService waits until the process reports (the service control
// manager's start time-out) and fails with 1067 when it ends first, or 1053 (and the process
// is ended) when the time-out passes. The process is recorded, with the process that starts
// it, before it runs the program: a starter killed before that leaves no process that runs
// it, and one killed after it leaves a start-pending service that the next stop ends.
// Whoever next reads or writes a service's state removes the state files that a process
// killed while it wrote them left half written.
//
// The account in ObjectName is kept but not used: every service runs as the user who starts
// it. Deleting a service that runs marks it for deletion (the value DeleteFlag, as Windows
// keeps it) and the key goes when the service has stopped: at the next operation that looks
// it up, or at `sysroot boot`.

// A handle to one service; closed when destroyed. Operations set the last error on failure.
class ServiceHandle {
public:
    ServiceHandle() = default;
    ServiceHandle(ServiceHandle&&) noexcept = default;
    ServiceHandle& operator=(ServiceHandle&&) noexcept = default;
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    ~ServiceHandle() = default;

    bool IsOpen() const { return !name_.empty(); }
    void Close() {
        name_.clear();
        handle_.reset();
    }
    const std::string& Name() const { return name_; }

    // QueryServiceStatusEx.
    bool QueryStatus(ServiceStatus& status) const;
    // QueryServiceConfig.
    bool QueryConfig(ServiceConfig& config) const;
    // StartService: 1056 when it runs already, 1058 when disabled, 1072 when marked for
    // deletion, the program's start error (2, 5, 193...) when it cannot be run, 1067 and 1053
    // as above.
    bool Start();
    // ControlService with kServiceControlStop: sends SIGTERM to the service's process group
    // and gives the state that follows. 1062 when it is not running, 1061 when it is starting
    // or stopping already; a start whose starter has ended, though, is ended (SIGKILL) and
    // waited for.
    bool Control(std::uint32_t control, ServiceStatus& status);
    // DeleteService: removes the key of a stopped service, marks a running one. As on Windows,
    // where the service stays in the database, marked, while handles to it are open, the
    // operations of a handle opened before the deletion then fail with 1072.
    bool Delete();
    // ChangeServiceConfig; kServiceNoChange and empty texts leave a value as it is.
    bool ChangeConfig(std::uint32_t serviceType, std::uint32_t startType,
                      std::string_view binaryPathName, std::string_view serviceStartName,
                      std::string_view displayName);

    // For the layer's own use: the service's name and, on Windows, its SC_HANDLE (closed with
    // CloseServiceHandle when the last copy goes).
    explicit ServiceHandle(std::string name, std::shared_ptr<void> handle = nullptr)
        : name_(std::move(name)), handle_(std::move(handle)) {}
    void* SystemHandle() const { return handle_.get(); }

private:
    std::string name_;
    std::shared_ptr<void> handle_;
};

// The connection to the service control manager of the system root in use.
class ServiceManager {
public:
    // OpenSCManager: false with the last error set when the system root's registry cannot
    // be opened.
    bool Open();
    bool IsOpen() const { return open_; }
    void Close() {
        open_ = false;
        handle_.reset();
    }

    // OpenService: 1060 when there is no such service; 123 for a name that cannot be one.
    bool OpenService(std::string_view name, ServiceHandle& service) const;
    // CreateService: 1073 when it exists, 1072 when one of that name is marked for deletion.
    // An empty account means LocalSystem.
    bool CreateService(std::string_view name, std::string_view displayName,
                       std::uint32_t serviceType, std::uint32_t startType,
                       std::string_view binaryPathName, std::string_view serviceStartName,
                       ServiceHandle& service) const;
    // The names of the services (not drivers), in the registry's order; services marked for
    // deletion whose process has ended are deleted on the way.
    bool EnumServices(std::vector<std::string>& names) const;

private:
    bool open_ = false;
    std::shared_ptr<void> handle_;  // Windows: the manager's SC_HANDLE
};

// For tests only: how long StartService waits for a service to report that it runs (the
// default is the 30 seconds Windows gives a service to connect).
void SetServiceStartTimeoutForTests(std::uint32_t timeoutMs);

#ifndef _WIN32
// A service's own program on Linux, under RunAsService (service_program.h), which is what a
// service program calls on both systems.

// Tells the service control manager that the service runs, as a Windows service does once it
// has connected. False (with the last error set) when the program was not started as a
// service.
bool ReportServiceRunning();

// The name of the service this program was started as; empty when it was not.
std::string CurrentServiceName();
#endif

}  // namespace platform
