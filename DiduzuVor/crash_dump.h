// Crash dumps of the shared library: where they go, and the handler that writes one when a thread
// ends in std::terminate.
#pragma once

#include <string>

#include "DiduzuVor/csd_sync.h"

// One per process, created on first use. Crash dumps are enabled when a dump folder is set and
// the handler is not suppressed.
struct CrashDumpConfig {
    static CrashDumpConfig& instance();

    std::string folder;
    std::string name;
    CsdCriticalSection lock;
    bool suppressHandler = false;
    int counter = 0;

    bool Enabled();
};

// Sets the dump folder (with its trailing separator) and the name that starts each dump file.
void SetCrashDumpLocation(const std::string& folder, const std::string& name);

// Installs the crash-dump handler as the terminate handler when crash dumps are enabled; false
// otherwise. C++ on this system has one terminate handler per process, so installing it for
// one thread installs it for all.
bool InstallCrashDumpHandler();

// What the handler does: writes a dump file and ends the process with exit code 0. The dump
// holds the reason, a stack trace of every thread and the process's memory map. Its name is
// "<folder><name>_v1.0-YYYYMMDD-HHMMSS-<process>-<thread>-<counter>.dmp" in local time.
[[noreturn]] void WriteCrashDumpAndExit();
