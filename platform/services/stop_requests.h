// For a service's own program on Linux, under RunAsService (service_program.h): the requests to
// stop it, and the wait for one. Linux only: a Windows service's stop request is the control
// its handler receives.
#pragma once

#ifdef _WIN32
#error "stop_requests.h is for Linux service programs; a Windows service has a control handler"
#endif

namespace platform {

// Holds back the requests to stop this process from the moment it is made, so that one that
// comes at once is not lost before the program waits for it. One per process, made on its main
// thread before any other thread starts; the requests stay held back after it goes.
class StopRequests {
public:
    // With ignore set every request is dropped, as by a program that will not stop.
    explicit StopRequests(bool ignore);
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    // Waits for the next request and returns its code (here the number of the signal that
    // carried it). A program that ignores its requests waits for ever.
    int Wait();

private:
    bool ignore_;
};

}  // namespace platform
