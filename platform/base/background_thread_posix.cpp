// Background threads with the stop and control signals blocked from their first instruction.
#include "platform/base/background_thread.h"

#include <pthread.h>
#include <signal.h>

#include <initializer_list>
#include <system_error>
#include <thread>

namespace platform {

bool StartBackgroundThread(std::function<void()> routine) {
    // A new thread inherits the creating thread's signal mask, so the signals are blocked here
    // for the moment of the creation: blocking them inside the routine would leave a window in
    // which one could still land on the new thread.
    sigset_t control;
    sigemptyset(&control);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGCHLD}) {
        sigaddset(&control, signal);
    }
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &control, &previous);
    bool created = true;
    try {
        std::thread(std::move(routine)).detach();
    } catch (const std::system_error&) {
        created = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return created;
}

}  // namespace platform
