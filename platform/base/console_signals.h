// How a console program meets the signals its terminal and its readers send.
#pragma once

namespace platform {

// A write to a closed pipe or terminal (SIGPIPE) and one past the file-size limit (SIGXFSZ)
// fail with an error instead of ending the process in the middle of its work. Called first
// thing in every program; child processes get the default behaviour back.
void KeepRunningOnWriteErrors();

// While an InterruptWatch lives, SIGINT, SIGTERM and SIGHUP no longer end the process: they
// are noted, and the run asks itself to cancel and roll back. The previous handlers come back
// when it goes. One at a time per process.
class InterruptWatch {
public:
    InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
    ~InterruptWatch();

    // The signal that arrived first, or 0.
    int Raised() const;
};

}  // namespace platform
