// Crash dumps: a stack trace of every thread and the memory map, written by a thread of their own.
#include "DiduzuVor/crash_dump.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <sstream>
#include <thread>

#include "DiduzuVor/csd_file_io.h"
#include "DiduzuVor/csd_file_utils.h"
#include "platform/base/calendar.h"
#include "platform/processes/process.h"
#include "platform/processes/stack_traces.h"

namespace {

// Size of the dump path buffer; snprintf cuts a longer path to fit and still ends it with a
// terminator.
constexpr std::size_t kMaxPath = 260;

// Says why std::terminate was reached by rethrowing the exception in flight to get at its message,
// for example "unhandled exception: bad alloc" text from what(); with no exception in flight it
// names a plain terminate call.
std::string Reason() {
    const std::exception_ptr current = std::current_exception();
    if (!current) {
        return "std::terminate called without an exception";
    }
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return std::string("unhandled exception: ") + e.what();
    } catch (...) {
        return "unhandled exception of an unknown type";
    }
}

// Runs on its own writer thread while the crashing thread holds the config lock and waits in join,
// so folder, name and counter stay fixed for the whole write.
void WriteDump(std::uint32_t crashedThread, const std::string& reason) {
    CrashDumpConfig& config = CrashDumpConfig::instance();
    // Bumped before use so two dumps of the same thread in the same second still get different
    // file names.
    ++config.counter;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    platform::ToLocalTime(now, local);
    CreateDirectoryTree(config.folder);
    char path[kMaxPath];
    // tm_year counts from 1900 and tm_mon from 0, hence the added 1900 and 1; the crashed thread's
    // id, not the writer's, goes into the name.
    std::snprintf(path, sizeof path, "%s%s_%s-%04d%02d%02d-%02d%02d%02d-%ld-%ld-%d.dmp",
                  config.folder.c_str(), config.name.c_str(), "v1.0", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long>(platform::GetCurrentProcessId()),
                  static_cast<long>(crashedThread), config.counter);
    CsdFileIo file;
    // Create-always replaces a file of the same name; if it cannot be opened no dump is written,
    // but the caller still ends the process.
    if (!file.Open(path, kCsdFileRead | kCsdFileWrite, kCsdCreateAlways,
                   kCsdShareRead | kCsdShareWrite)) {
        return;
    }
    std::ostringstream dump;
    dump << "Crash dump of process " << platform::GetCurrentProcessId() << ", thread "
         << crashedThread << "\n"
         << "Reason: " << reason << "\n\n"
         << "Stack traces:\n"
         << platform::OtherThreadsStackTraces(platform::GetCurrentThreadId()) << "\nMemory map:\n"
         << platform::ProcessMemoryMap();
    file.Write(dump.str());
    file.Flush();
    file.Close();
}

void TerminateHandler() {
    WriteCrashDumpAndExit();
}

}  // namespace

CrashDumpConfig& CrashDumpConfig::instance() {
    // A function-local static, built once on first use even when several threads reach it
    // together.
    static CrashDumpConfig config;
    return config;
}

bool CrashDumpConfig::Enabled() {
    CsdSingleLock guard(lock);
    return !folder.empty() && !suppressHandler;
}

void SetCrashDumpLocation(const std::string& folder, const std::string& name) {
    CrashDumpConfig& config = CrashDumpConfig::instance();
    CsdSingleLock guard(config.lock);
    config.folder = folder;
    config.name = name;
}

bool InstallCrashDumpHandler() {
    if (!CrashDumpConfig::instance().Enabled()) {
        return false;
    }
    // Stack-trace support is prepared at install time, before any crash needs it.
    platform::PrepareStackTraces();
    std::set_terminate(TerminateHandler);
    return true;
}

void WriteCrashDumpAndExit() {
    const std::uint32_t crashedThread = platform::GetCurrentThreadId();
    // Must be taken here: std::current_exception belongs to the crashing thread and would be empty
    // on the writer thread.
    const std::string reason = Reason();
    {
        CrashDumpConfig& config = CrashDumpConfig::instance();
        CsdSingleLock guard(config.lock);
        std::thread writer([crashedThread, &reason] { WriteDump(crashedThread, reason); });
        writer.join();
    }
    // std::_Exit skips static destructors and atexit handlers, so nothing of the failing process
    // is torn down after the dump.
    std::_Exit(0);
}
