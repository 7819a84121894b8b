// The application object: start-up, the run modes and the single-instance lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/base/named_lock.h"
#include "platform/registry/computer.h"

class CInstaller;
namespace platform {
class WorkerThread;
}

class CMarnockApp {
public:
    // Reads the Windows version and creates the single-instance lock. The console stream is
    // standard output unless a test hands in another.
    explicit CMarnockApp(std::FILE* console = stdout);
    CMarnockApp(const CMarnockApp&) = delete;
    CMarnockApp& operator=(const CMarnockApp&) = delete;
    // Releases the lock once for each time it was taken.
    ~CMarnockApp();

    // The start-up routine. Returns false: the process ends when it returns.
    bool InitInstance();
    // Takes the single-instance lock without waiting; always succeeds without a lock.
    bool TryLock();

    // The exit status of a run that ends without administrative rights.
    static constexpr int kExitNoAdminRights = 77;

    // 0 after a successful run, else the failure code the run recorded; after a run under
    // other credentials, that run's status.
    int ExitStatus() const { return exitStatus; }
    const platform::OsVersion& OsVersion() const { return osVersion; }
    bool HasLock() const { return lockHandle != nullptr; }

private:
    void ConsoleRun(CInstaller& engine);
    void DialogRun(CInstaller& engine);
    void WaitWithDots(platform::WorkerThread& worker);
    void Print(const char* text);

    platform::OsVersion osVersion;
    std::unique_ptr<platform::NamedLock> lockHandle;
    std::atomic<std::int32_t> lockCount = 0;
    std::FILE* console_;
    int exitStatus = 0;
};
