// The application object: start-up, the run modes and the single-instance lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/base/named_lock.h"
#include "platform/registry/computer.h"

class CAdminRights;
class CInstaller;
namespace platform {
class InterruptWatch;
class WorkerThread;
}  // namespace platform

// How a run ends, as its exit status says (the README has the table). Between 1 and 29 the
// status is the failure code the run recorded, as the completion report gives it.
enum RunExitStatus : int {
    kExitSuccess = 0,
    kExitSetupFailed = 1,   // the system root cannot be set up (also failure code 1)
    kExitNoDialog = 2,      // a dialog run without a display to show it on
    kExitAborted = 30,      // the run did not succeed and recorded no failure code
    kExitInterrupted = 31,  // SIGINT, SIGTERM or SIGHUP: the run was cancelled and rolled back
    kExitLocked = 32,       // another run holds the single-instance lock (message 306)
};

// The exit status of a run that ended: success only when the sequence itself succeeded.
int RunExitStatusOf(bool succeeded, int failureCode, bool interrupted);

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
    // Takes the lock, then recovers what runs that ended without finishing left (their
    // journals), saying so in the engine's installation log and on standard error. False when
    // another run holds the lock.
    static bool LockAndRecover(CMarnockApp& app, CInstaller& engine);
    // The recovery alone, for a caller that holds the lock.
    static void RecoverInterrupted(CInstaller& engine);

    // The exit status of a run that ends without administrative rights.
    static constexpr int kExitNoAdminRights = 77;
    // The first step of every program that changes the machine, before it builds the engine or
    // writes anything: the rights check, telling and asking on the console or in a dialog.
    // Returns the check's object, to be kept for the run, when the program may go on; else
    // none, and exitStatus holds the status the program ends with (77, or the status of the
    // run under the administrator's account the user gave).
    static std::unique_ptr<CAdminRights> CheckAdminRightsFirst(bool consoleRun, int& exitStatus);

    // 0 after a successful run, else the failure code the run recorded; after a run under
    // other credentials, that run's status.
    int ExitStatus() const { return exitStatus; }
    const platform::OsVersion& OsVersion() const { return osVersion; }
    bool HasLock() const { return lockHandle != nullptr; }

private:
    void ConsoleRun(CInstaller& engine);
    void DialogRun(CInstaller& engine);
    // Waits for the worker, a dot every two seconds; an interrupt asks the engine to cancel.
    void WaitWithDots(platform::WorkerThread& worker, CInstaller& engine);
    void Print(const char* text);

    platform::OsVersion osVersion;
    std::unique_ptr<platform::NamedLock> lockHandle;
    std::atomic<std::int32_t> lockCount = 0;
    std::FILE* console_;
    int exitStatus = 0;
    platform::InterruptWatch* interrupts_ = nullptr;
};
