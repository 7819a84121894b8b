// The service control wrapper: one process-wide manager with a cache of services by name, and
// the service operations the actions need, with their fixed polls and time-outs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/services/service_control.h"

class CServiceManager;

class CService {
public:
    CService(CServiceManager& owner, const std::string& serviceName);
    CService(const CService&) = delete;
    CService& operator=(const CService&) = delete;
    virtual ~CService();

    bool Exists() const { return handle.IsOpen(); }
    // ImagePath as registered; empty without a handle or when it cannot be read.
    std::string BinaryPath() const;
    // Whether the service is in any state but stopped; false without a handle.
    bool IsRunning() const;
    // Whether it runs under LocalSystem (in any case); also true when that cannot be told.
    bool RunsAsLocalSystem() const;
    // Starts a stopped service, after waiting for a stopping one to stop; does not wait for it
    // to run.
    bool Start();
    // Stops a running service and waits for it to stop.
    bool Stop();
    // Stops and deletes the service; true when there is none.
    bool Remove();
    // Runs the executable with the switches so that it installs its service, waits for it, and
    // sets the new service to start automatically. True when the service exists afterwards.
    bool Install(const std::string& executablePath, const std::string& switches);
    // The registration as the service control manager keeps it; false when there is none.
    bool QueryConfig(platform::ServiceConfig& config) const;
    // Puts a registration back as it was: made anew from the configuration when the service is
    // gone, else changed to it. The state (running or not) is left as it is.
    bool Restore(const platform::ServiceConfig& config);

    const std::string& Name() const { return name; }

    // The polls and time-outs, in milliseconds.
    struct Timings {
        std::uint32_t startTimeout = 30000;    // Start: how long a stopping service may take
        std::uint32_t startPoll = 100;         // Start: between status queries
        std::uint32_t stopSettle = 1000;       // Stop: after the stop control
        std::uint32_t stopTimeout = 30000;     // Stop: how long it may stay stop-pending
        std::uint32_t stopPoll = 100;          // Stop: between status queries
        std::uint32_t installTimeout = 30000;  // Install: the executable's own time
        std::uint32_t installGrace = 10000;    // Install: after the console control events
    };
    // For tests only: shorter waits. The product always uses the defaults above.
    static void SetTimingsForTests(const Timings& timings);
    static Timings CurrentTimings();

private:
    bool QueryState(std::uint32_t& state) const;

    CServiceManager& manager;
    platform::ServiceHandle handle;
    std::string name;
};

class CServiceManager {
public:
    // The process-wide manager, created on first use.
    static CServiceManager& Instance();

    CServiceManager(const CServiceManager&) = delete;
    CServiceManager& operator=(const CServiceManager&) = delete;
    // Deletes every cached service, then closes the connection.
    virtual ~CServiceManager();

    // The cached service of the name (compared without regard to case), made on first use.
    // Never fails; check Exists.
    CService& GetService(const std::string& name);

    const platform::ServiceManager& Scm() const { return scm; }

    // For tests only: forgets every cached service and connects again, as a new process would,
    // for a test that works on a system root of its own.
    static void ResetForTests();

private:
    CServiceManager();

    struct NoCaseLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };

    platform::ServiceManager scm;
    std::map<std::string, std::unique_ptr<CService>, NoCaseLess> services;
};
