// A service's own program: it runs as the service control manager runs services, and learns of
// the request to stop it.
#pragma once

#include <functional>
#include <string>

namespace platform {

// The running service, as its body sees it.
class ServiceRun {
public:
    virtual ~ServiceRun() = default;
    // The name the service was started as.
    virtual const std::string& Name() const = 0;
    // Waits for the request to stop the service and returns its code: the stop control (1, or
    // 5 at shut-down) on Windows, the signal's number on Linux. A service that does not take
    // stop requests waits for ever.
    virtual int WaitForStop() = 0;
};

// Runs this program as the service it was started as: it connects to the service control
// manager, reports the service running, runs the body, and reports the service stopped once
// the body returns, with the body's result as the service's exit code (given back in exitCode).
// Stop requests that come from the first moment on are kept for WaitForStop; with ignoreStops
// the service takes none (on Windows it does not accept the stop control, on Linux the stop
// signals are ignored). False with the last error set (1063 when the program was not started
// as a service).
//
// Call it from the main thread before any other thread starts. On Windows the main thread is
// handed to StartServiceCtrlDispatcherW for the service's life and the body runs on the
// dispatcher's service thread, whose control handler (RegisterServiceCtrlHandlerExW) takes the
// stop and reports each state through SetServiceStatus; on Linux the body runs on the calling
// thread and the stop requests are the stop signals.
bool RunAsService(bool ignoreStops, const std::function<int(ServiceRun&)>& body, int& exitCode);

}  // namespace platform
