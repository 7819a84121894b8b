// A thread object that is created suspended and deletes itself when its routine returns.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace DiduzuVor {

class CsdThread {
public:
    using Routine = std::uint32_t (*)(void* argument);

    // Starts the routine with its argument on a new thread; none when the thread cannot be
    // created. The object belongs to the thread: it deletes itself when the routine returns, so
    // the caller must not use it after that can have happened.
    static CsdThread* Create(Routine routine, void* argument);

    CsdThread(const CsdThread&) = delete;
    CsdThread& operator=(const CsdThread&) = delete;

private:
    CsdThread(Routine routine, void* argument) : routine_(routine), argument_(argument) {}
    ~CsdThread() = default;

    void Resume();
    void Run();

    Routine routine_;
    void* argument_;
    std::mutex startLock_;
    std::condition_variable resumed_;
    bool suspended_ = true;
};

}  // namespace DiduzuVor
