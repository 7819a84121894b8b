// A service program of the tests' own, for both systems: it reports that it runs, waits for its
// stop request and ends. On Windows it is a service of the Service Control Manager's shape (the
// dispatcher, a control handler, SetServiceStatus); on Linux it uses the layer's service side.
#ifdef _WIN32
#include <windows.h>

namespace {

SERVICE_STATUS_HANDLE statusHandle = nullptr;
HANDLE stopEvent = nullptr;

void Report(DWORD state) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI Handler(DWORD control, DWORD, void*, void*) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
            Report(SERVICE_STOP_PENDING);
            SetEvent(stopEvent);
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD argc, wchar_t** argv) {
    statusHandle = RegisterServiceCtrlHandlerExW(argc > 0 ? argv[0] : L"", Handler, nullptr);
    if (statusHandle == nullptr) {
        return;
    }
    Report(SERVICE_RUNNING);
    WaitForSingleObject(stopEvent, INFINITE);
    Report(SERVICE_STOPPED);
}

}  // namespace

int main() {
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The name is not looked at for a service that has a process of its own.
    wchar_t name[] = L"";
    const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    const bool served = StartServiceCtrlDispatcherW(table) != 0;
    CloseHandle(stopEvent);
    return served ? 0 : 1;
}

#else
#include "platform/services/service_control.h"
#include "platform/services/stop_requests.h"

int main() {
    platform::StopRequests stops(false);
    if (platform::CurrentServiceName().empty() || !platform::ReportServiceRunning()) {
        return 1;
    }
    stops.Wait();
    return 0;
}
#endif
