// The self-deleting thread object of the shared library.
#include "DiduzuVor/csd_thread.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <thread>

namespace DiduzuVor {

CsdThread* CsdThread::Create(Routine routine, void* argument) {
    auto* thread = new CsdThread(routine, argument);
    // The library's threads never take the process's stop and control signals: a program that
    // waits for them on a thread of its own keeps getting them there.
    sigset_t control;
    sigemptyset(&control);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGCHLD}) {
        sigaddset(&control, signal);
    }
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &control, &previous);
    bool created = true;
    try {
        // Created suspended: the routine waits until it is resumed.
        std::thread([thread] { thread->Run(); }).detach();
    } catch (const std::system_error&) {
        created = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!created) {
        delete thread;
        return nullptr;
    }
    thread->Resume();
    return thread;
}

void CsdThread::Resume() {
    std::lock_guard lock(startLock_);
    suspended_ = false;
    resumed_.notify_one();
}

void CsdThread::Run() {
    {
        std::unique_lock lock(startLock_);
        resumed_.wait(lock, [this] { return !suspended_; });
    }
    routine_(argument_);
    delete this;
}

}  // namespace DiduzuVor
