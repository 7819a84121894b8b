// The self-deleting thread object of the shared library.
#include "DiduzuVor/csd_thread.h"

#include <system_error>
#include <thread>

namespace DiduzuVor {

CsdThread* CsdThread::Create(Routine routine, void* argument) {
    auto* thread = new CsdThread(routine, argument);
    try {
        // Created suspended: the routine waits until the object knows its thread.
        std::thread([thread] { thread->Run(); }).detach();
    } catch (const std::system_error&) {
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
