// The service's own program on Windows: StartServiceCtrlDispatcherW, a control handler that
// takes the stop, SetServiceStatus for each state, and the body on the service's thread.
#include "platform/base/windows_win32.h"

#include <string>

#include "platform/base/last_error.h"
#include "platform/base/wide_win32.h"
#include "platform/services/service_program.h"

namespace platform {
namespace {

// Handler writes stopControl and then sets the manual-reset stopEvent, so WaitForStop reads the
// code only once the event is signaled. The event then stays set, and every later wait returns at
// once with the same code.
class Win32ServiceRun : public ServiceRun {
public:
    const std::string& Name() const override { return name; }
    int WaitForStop() override {
        WaitForSingleObject(stopEvent, INFINITE);
        return static_cast<int>(stopControl);
    }

    std::string name;
    HANDLE stopEvent = nullptr;
    // Written with InterlockedExchange; it stays 0 until a stop or shutdown arrives.
    volatile LONG stopControl = 0;
};

// One service per process: what the dispatcher's callbacks share with RunAsService.
struct ServiceState {
    bool ignoreStops = false;
    const std::function<int(ServiceRun&)>* body = nullptr;
    int exitCode = 0;
    bool ran = false;
    SERVICE_STATUS_HANDLE statusHandle = nullptr;
    Win32ServiceRun run;
};

// Points at RunAsService's local state only while the dispatcher runs. ServiceMain, Handler and
// Report dereference it without a check.
ServiceState* state = nullptr;

void Report(DWORD currentState, DWORD exitCode = NO_ERROR) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = currentState;
    // Stop and shutdown are offered only while RUNNING and only if stops are taken. Every other
    // report accepts no control.
    status.dwControlsAccepted = currentState == SERVICE_RUNNING && !state->ignoreStops
                                    ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN
                                    : 0;
    // For example, a body that returns 3 is reported as ERROR_SERVICE_SPECIFIC_ERROR with the
    // specific code 3, while 0 is a plain stop.
    if (exitCode != NO_ERROR) {
        status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        status.dwServiceSpecificExitCode = exitCode;
    }
    SetServiceStatus(state->statusHandle, &status);
}

DWORD WINAPI Handler(DWORD control, DWORD, void*, void*) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            if (state->ignoreStops) {
                return ERROR_CALL_NOT_IMPLEMENTED;
            }
            // STOP_PENDING is reported before the body is woken, so it always precedes the body's
            // STOPPED report.
            Report(SERVICE_STOP_PENDING);
            InterlockedExchange(&state->run.stopControl, static_cast<LONG>(control));
            SetEvent(state->run.stopEvent);
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD argc, wchar_t** argv) {
    // argv[0] is the name the manager started the service under; with no arguments the name is
    // empty.
    const wchar_t* name = argc > 0 ? argv[0] : L"";
    state->statusHandle = RegisterServiceCtrlHandlerExW(name, Handler, nullptr);
    if (state->statusHandle == nullptr) {
        return;
    }
    state->run.name = WideToUtf8(name);
    Report(SERVICE_RUNNING);
    state->exitCode = (*state->body)(state->run);
    // RunAsService checks this flag to tell a body that ran from a dispatcher that returned
    // without running it.
    state->ran = true;
    Report(SERVICE_STOPPED, static_cast<DWORD>(state->exitCode));
}

}  // namespace

bool RunAsService(bool ignoreStops, const std::function<int(ServiceRun&)>& body, int& exitCode) {
    ServiceState shared;
    shared.ignoreStops = ignoreStops;
    shared.body = &body;
    shared.run.stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (shared.run.stopEvent == nullptr) {
        SetLastError(::GetLastError());
        return false;
    }
    state = &shared;
    // The name is not looked at for a service that has a process of its own.
    wchar_t anyName[] = L"";
    const SERVICE_TABLE_ENTRYW table[] = {{anyName, ServiceMain}, {nullptr, nullptr}};
    // Blocks until the service has reported STOPPED, or fails at once when the process was not
    // started by the manager.
    const bool dispatched = StartServiceCtrlDispatcherW(table) != FALSE;
    const DWORD error = ::GetLastError();
    state = nullptr;
    CloseHandle(shared.run.stopEvent);
    if (!dispatched) {
        SetLastError(error);
        return false;
    }
    // ServiceMain returned before the body, as when handler registration failed.
    if (!shared.ran) {
        SetLastError(kErrorFailedServiceControllerConnect);
        return false;
    }
    exitCode = shared.exitCode;
    return true;
}

}  // namespace platform
