// The self-deleting thread object of the shared library.
#include "DiduzuVor/csd_thread.h"

#include "platform/base/background_thread.h"

namespace DiduzuVor {

CsdThread* CsdThread::Create(Routine routine, void* argument) {
    auto* thread = new CsdThread(routine, argument);
    // The library's threads never take the process's stop and control requests: a program that
    // waits for them on a thread of its own keeps getting them there. Created suspended: the
    // routine waits until it is resumed.
    if (!platform::StartBackgroundThread([thread] { thread->Run(); })) {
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
