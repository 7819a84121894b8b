// The service control wrapper over the layer's service control manager and processes.
#include "service_manager/service_manager.h"

#include <strings.h>
#include <chrono>
#include <thread>

#include "platform/base/last_error.h"
#include "platform/processes/process.h"

namespace {

// Guards the one process-wide set of polls and time-outs, which a test may replace while a service
// operation is reading it.
std::mutex timingsLock;
// Starts with the defaults declared in Timings; operations never read it directly, only through
// the copy CurrentTimings returns.
CService::Timings timings;

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so changing the wall clock neither shortens nor stretches a time-out; the
// count is cut to 32 bits to match the Timings fields.
std::uint32_t ElapsedMs(Clock::time_point since) {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

void SleepMs(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The longest command line the executable is started with, as the buffer it is built in.
constexpr std::size_t kCommandLineChars = 1024;

}  // namespace

// The handle is opened once, here; when the service is not registered yet it stays closed and
// Exists is false until Install or Restore opens it.
CService::CService(CServiceManager& owner, const std::string& serviceName)
    : manager(owner), name(serviceName) {
    owner.Scm().OpenService(name, handle);
}

CService::~CService() = default;

void CService::SetTimingsForTests(const Timings& shorter) {
    std::lock_guard lock(timingsLock);
    timings = shorter;
}

// Returns a copy taken under the lock, so one operation uses a single consistent set even if a
// test changes them meanwhile.
CService::Timings CService::CurrentTimings() {
    std::lock_guard lock(timingsLock);
    return timings;
}

// Leaves state untouched when the status query fails.
bool CService::QueryState(std::uint32_t& state) const {
    platform::ServiceStatus status;
    if (!handle.QueryStatus(status)) {
        return false;
    }
    state = status.currentState;
    return true;
}

std::string CService::BinaryPath() const {
    platform::ServiceConfig config;
    if (!Exists() || !handle.QueryConfig(config)) {
        return {};
    }
    return config.binaryPathName;
}

bool CService::QueryConfig(platform::ServiceConfig& config) const {
    return Exists() && handle.QueryConfig(config);
}

// With no handle, CreateService writes the new handle into this object, so Exists turns true when
// the creation succeeds.
bool CService::Restore(const platform::ServiceConfig& config) {
    if (!Exists()) {
        // An empty account is LocalSystem to the service control manager, as it was read.
        return manager.Scm().CreateService(name, config.displayName, config.serviceType,
                                           config.startType, config.binaryPathName,
                                           config.serviceStartName, handle);
    }
    // Only what differs is written, so a registration that is already right stays untouched.
    platform::ServiceConfig now;
    if (!handle.QueryConfig(now)) {
        return false;
    }
    // Account names are compared without regard to case, so "localsystem" against "LocalSystem" is
    // not rewritten; type, start type, path and display name are compared exactly.
    const auto differs = [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) != 0 || a.size() != b.size();
    };
    const bool sameAccount = !differs(now.serviceStartName, config.serviceStartName);
    // Each field that already matches goes as kServiceNoChange or as an empty string, so
    // ChangeConfig is asked to write only the differing ones.
    return handle.ChangeConfig(
        now.serviceType == config.serviceType ? platform::kServiceNoChange : config.serviceType,
        now.startType == config.startType ? platform::kServiceNoChange : config.startType,
        now.binaryPathName == config.binaryPathName ? std::string() : config.binaryPathName,
        sameAccount ? std::string() : config.serviceStartName,
        now.displayName == config.displayName ? std::string() : config.displayName);
}

// Start-pending, stop-pending and paused all count as running here; only the stopped state does
// not.
bool CService::IsRunning() const {
    std::uint32_t state = 0;
    return Exists() && QueryState(state) && state != platform::kServiceStopped;
}

bool CService::RunsAsLocalSystem() const {
    platform::ServiceConfig config;
    if (!Exists() || !handle.QueryConfig(config)) {
        return true;
    }
    return strcasecmp(config.serviceStartName.c_str(), platform::kLocalSystem) == 0;
}

bool CService::Start() {
    if (!Exists()) {
        return false;
    }
    // Read once per call, so a call keeps the waits it began with.
    const Timings t = CurrentTimings();
    const auto started = Clock::now();
    for (;;) {
        std::uint32_t state = 0;
        // The time-out is checked before the state is looked at, so a service still stop-pending
        // after startTimeout fails. With the defaults that is about 300 queries 100 ms apart.
        if (!QueryState(state) || ElapsedMs(started) > t.startTimeout) {
            return false;
        }
        if (state == platform::kServiceStopPending) {
            SleepMs(t.startPoll);
            continue;
        }
        // Only a stopped service is sent a start; the loop never waits for it to reach running.
        if (state == platform::kServiceStopped) {
            return handle.Start();
        }
        // Running, starting or anything else: it is on its way already.
        return true;
    }
}

bool CService::Stop() {
    if (!Exists()) {
        return false;
    }
    std::uint32_t state = 0;
    if (!QueryState(state)) {
        return false;
    }
    // Already stopped counts as success without sending any control.
    if (state == platform::kServiceStopped) {
        return true;
    }
    platform::ServiceStatus status;
    if (!handle.Control(platform::kServiceControlStop, status)) {
        // A process that ended between the query and the control (a start whose starter was
        // killed ends by itself) is stopped as asked.
        return platform::GetLastError() == platform::kErrorServiceNotActive;
    }
    const Timings t = CurrentTimings();
    // With the defaults even the quickest successful stop takes a full second, because of this
    // wait before the first query.
    SleepMs(t.stopSettle);
    if (!QueryState(state)) {
        return false;
    }
    const auto stopping = Clock::now();
    // Polls only while stop-pending. A service that is still running after the settle leaves the
    // loop at once and fails the check below, as does one still pending after stopTimeout.
    while (state == platform::kServiceStopPending) {
        if (ElapsedMs(stopping) > t.stopTimeout) {
            break;
        }
        SleepMs(t.stopPoll);
        if (!QueryState(state)) {
            return false;
        }
    }
    return state == platform::kServiceStopped;
}

// A missing service counts as removed; a running one must stop first, or nothing is deleted.
bool CService::Remove() {
    if (!Exists()) {
        return true;
    }
    if (!Stop()) {
        return false;
    }
    if (!handle.Delete()) {
        return false;
    }
    // Closing after the delete makes Exists false, so a later Install registers the service again;
    // if Delete fails the handle stays open.
    handle.Close();
    return true;
}

// An existing registration is taken as installed and the executable is not run.
bool CService::Install(const std::string& executablePath, const std::string& switches) {
    if (Exists()) {
        return true;
    }
    // For path C:\app.exe and switches /install the line is "\"C:\app.exe\" /install"; anything
    // past 1023 characters is cut, leaving room for the terminator in a 1024-character buffer.
    std::string commandLine = "\"" + executablePath + "\" " + switches;
    if (commandLine.size() > kCommandLineChars - 1) {
        commandLine.resize(kCommandLineChars - 1);
    }
    platform::StartupInfo startup;
    startup.useShowWindow = true;
    startup.showWindow = platform::kSwHide;
    platform::ProcessInformation process;
    // A new process group lets the console control events below be aimed at this child by its
    // process id.
    if (!platform::CreateProcess({}, commandLine, false, platform::kCreateNewProcessGroup, {},
                                 startup, process)) {
        return false;
    }
    const Timings t = CurrentTimings();
    if (process.process.Wait(t.installTimeout) == platform::kWaitTimeout) {
        // Ask politely first, as a console program understands it, then end it.
        platform::GenerateConsoleCtrlEvent(platform::kCtrlCEvent, process.processId);
        platform::GenerateConsoleCtrlEvent(platform::kCtrlBreakEvent, process.processId);
        // Terminate is reached only when the child outlasts both installTimeout and installGrace,
        // 40 seconds with the defaults.
        if (process.process.Wait(t.installGrace) == platform::kWaitTimeout) {
            process.process.Terminate(258);
        }
    }
    // The child's exit code is not read: success is judged only by whether the service can be
    // opened afterwards.
    process.process.Close();
    if (!manager.Scm().OpenService(name, handle)) {
        return false;
    }
    // The result of the start-type change is ignored; an opened service is reported as installed
    // either way.
    handle.ChangeConfig(platform::kServiceNoChange, platform::kServiceAutoStart, {}, {}, {});
    return true;
}

// Makes "Spooler" and "spooler" one cache entry.
bool CServiceManager::NoCaseLess::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

CServiceManager::CServiceManager() {
    // A failed connection leaves every service absent.
    scm.Open();
}

// The cached services, and their handles, go before the connection they were opened through.
CServiceManager::~CServiceManager() {
    services.clear();
    scm.Close();
}

// A function-local static, built once on first call and thread-safe to initialise.
CServiceManager& CServiceManager::Instance() {
    static CServiceManager manager;
    return manager;
}

CService& CServiceManager::GetService(const std::string& name) {
    auto it = services.find(name);
    if (it == services.end()) {
        // Held by unique_ptr, so the returned reference stays valid while the map grows; a new
        // entry tries to open the service at once.
        it = services.emplace(name, std::make_unique<CService>(*this, name)).first;
    }
    return *it->second;
}

// Clearing the cache destroys every CService, so any reference a test kept from GetService dangles
// afterwards.
void CServiceManager::ResetForTests() {
    CServiceManager& manager = Instance();
    manager.services.clear();
    manager.scm.Close();
    manager.scm.Open();
}
