// The service's own program on Linux: the stop signals held back from the start, the report of
// the running service to the system root's service files, and the body on the calling thread.
#include "platform/services/service_control.h"
#include "platform/services/service_program.h"
#include "platform/services/stop_requests.h"

namespace platform {
namespace {

class PosixServiceRun : public ServiceRun {
public:
    PosixServiceRun(std::string name, StopRequests& stops) : name_(std::move(name)), stops_(stops) {}
    const std::string& Name() const override { return name_; }
    int WaitForStop() override { return stops_.Wait(); }

private:
    std::string name_;
    StopRequests& stops_;
};

}  // namespace

bool RunAsService(bool ignoreStops, const std::function<int(ServiceRun&)>& body, int& exitCode) {
    // Held back before the service reports itself running, so that a stop that comes at once
    // is not lost.
    StopRequests stops(ignoreStops);
    if (!ReportServiceRunning()) {
        return false;
    }
    PosixServiceRun run(CurrentServiceName(), stops);
    exitCode = body(run);
    return true;
}

}  // namespace platform
