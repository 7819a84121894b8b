// Signals of a console program: write errors that must not kill it, and interrupts that ask a
// run to cancel.
#include "platform/base/console_signals.h"

#include <signal.h>

#include <csignal>

namespace platform {
namespace {

volatile std::sig_atomic_t raised = 0;
constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[3];

extern "C" void NoteInterrupt(int sig) {
    if (raised == 0) {
        raised = sig;
    }
}

}  // namespace

void KeepRunningOnWriteErrors() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

InterruptWatch::InterruptWatch() {
    raised = 0;
    struct sigaction note {};
    note.sa_handler = NoteInterrupt;
    sigemptyset(&note.sa_mask);
    // Restarted calls: a read or wait interrupted by the signal goes on, and the run notices
    // the signal at its next look.
    note.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        sigaction(kWatched[i], &note, &previous[i]);
    }
}

InterruptWatch::~InterruptWatch() {
    for (int i = 0; i < 3; ++i) {
        sigaction(kWatched[i], &previous[i], nullptr);
    }
}

int InterruptWatch::Raised() const {
    return raised;
}

}  // namespace platform
