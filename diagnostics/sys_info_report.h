// The system information report: the system's report tool started for a report file, and a
// watcher thread that sees the file appear and the tool let go of it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "host/log_file.h"
#include "platform/base/event.h"
#include "platform/base/worker_thread.h"

class CSysInfoReport {
public:
    // Every status line the watcher sets is written to the owner's log.
    explicit CSysInfoReport(ILogFile& owner);
    CSysInfoReport(const CSysInfoReport&) = delete;
    CSysInfoReport& operator=(const CSysInfoReport&) = delete;
    ~CSysInfoReport();

    // Starts the tool for the report file, and the watcher. False when the tool cannot be found
    // or started; Status() then says why.
    bool Start(const std::string& path);
    // True only when the watcher ended within the time-out and found the report complete.
    bool WaitForCompletion(std::uint32_t milliseconds);
    // Asks the watcher to end and waits until it has.
    void Stop();
    // The last status or error text; empty while there is none.
    std::string Status() const;

    // The tool's full path as the registry names it; empty when it is not installed.
    static std::string FindTool();
    // What the tool is started with for a report file.
    static std::string Parameters(const std::string& path);

private:
    std::uint32_t Watch();
    void WatchUntilWritten();
    bool IsRunning();
    void SetStatus(const std::string& text, bool log);

    std::string status;
    bool running = false;
    bool completed = false;
    ILogFile& owner;
    std::unique_ptr<platform::WorkerThread> watcher;
    std::string reportPath;
    mutable std::mutex runLock;
    std::mutex threadLock;
    platform::Event done{true, false};
};
