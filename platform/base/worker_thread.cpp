// Worker threads with waitable handles.
#include "platform/base/worker_thread.h"

namespace platform {

std::unique_ptr<WorkerThread> WorkerThread::Start(std::function<std::uint32_t()> body) {
    // The constructor is private, so std::make_unique cannot reach it and new is called here.
    std::unique_ptr<WorkerThread> worker(new WorkerThread());
    WorkerThread* self = worker.get();
    // The raw self pointer stays valid because the destructor joins the thread first. The exit
    // code is stored before ended_ is set, so a waiter that sees the event reads the final value.
    self->thread_ = std::thread([self, body = std::move(body)] {
        self->exitCode_ = body();
        self->ended_.Set();
    });
    return worker;
}

WorkerThread::~WorkerThread() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool WorkerThread::Wait(std::uint32_t timeoutMs) {
    return ended_.Wait(timeoutMs);
}

}  // namespace platform
