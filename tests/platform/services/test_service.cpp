// A service program of the tests' own, one source for both systems: it runs as the service it
// was started as, waits for its stop request and ends. Started as anything else it ends at once,
// with 3 when it was told it was not started as a service (1063), else 4.
#include "platform/base/last_error.h"
#include "platform/services/service_program.h"

int main() {
    int exitCode = 0;
    if (!platform::RunAsService(
            false,
            [](platform::ServiceRun& run) {
                run.WaitForStop();
                return run.Name().empty() ? 1 : 0;
            },
            exitCode)) {
        return platform::GetLastError() == platform::kErrorFailedServiceControllerConnect ? 3 : 4;
    }
    return exitCode;
}
