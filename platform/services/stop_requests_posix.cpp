// Stop requests as SIGINT, SIGQUIT and SIGTERM (the service manager stops a service with
// SIGTERM to its process group), blocked and taken with sigwait.
#include "platform/services/stop_requests.h"

#include <signal.h>
#include <unistd.h>

#include <array>

namespace platform {
namespace {

constexpr std::array kStopSignals{SIGINT, SIGQUIT, SIGTERM};

sigset_t StopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int sig : kStopSignals) {
        sigaddset(&stops, sig);
    }
    return stops;
}

}  // namespace

StopRequests::StopRequests(bool ignore) : ignore_(ignore) {
    const sigset_t stops = StopSignals();
    if (ignore_) {
        for (const int sig : kStopSignals) {
            signal(sig, SIG_IGN);
        }
    }
    sigprocmask(SIG_BLOCK, &stops, nullptr);
}

int StopRequests::Wait() {
    if (ignore_) {
        for (;;) {
            pause();
        }
    }
    const sigset_t stops = StopSignals();
    int received = 0;
    sigwait(&stops, &received);
    return received;
}

}  // namespace platform
