// A named lock shared by every process on the machine: a named mutex on Windows ("Global\\" names
// reach every session), a lock file of the system root on Linux.
//
// Windows gives a mutex to the thread that took it, so another lock object of the same name is
// granted to that thread too; the Linux side refuses it (the lock file's lock belongs to the
// object). Nothing takes one name twice in one thread.
#pragma once

#include <memory>
#include <string>

namespace platform {

class NamedLock {
public:
    enum class WaitResult { kAcquired, kTimeout, kFailed };

    // Opens (creating when needed) the named mutex, open to everybody, or on Linux the lock file
    // of the name in the system root's lock folder. None, with the last error set, when that is
    // not possible.
    static std::unique_ptr<NamedLock> Create(const std::string& name);

    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;
    ~NamedLock();

    // Takes the lock without waiting. Like a mutex it may be taken again by its owner, and
    // is held until it has been released as often as it was taken.
    WaitResult TryAcquire();
    void Release();

    // The lock file on Linux; the mutex's name on Windows.
    const std::string& FilePath() const { return path_; }

private:
    // The lock as the implementation knows it.
    struct Native;
    NamedLock(std::unique_ptr<Native> native, std::string path);

    std::unique_ptr<Native> native_;
    std::string path_;
    int count_ = 0;
};

}  // namespace platform
