// Crash dumps: a stack trace of every thread and the memory map, written by a thread of their own.
#include "DiduzuVor/crash_dump.h"

#include <dirent.h>
#include <execinfo.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "DiduzuVor/csd_file_io.h"
#include "DiduzuVor/csd_file_utils.h"
#include "platform/base/calendar.h"

namespace {

constexpr int kMaxFrames = 64;
constexpr std::size_t kMaxPath = 260;

// The trace one thread leaves when the dump thread asks it for one from its signal handler.
struct TraceRequest {
    void* frames[kMaxFrames];
    int count = 0;
    sem_t done;
};
TraceRequest* volatile pendingTrace = nullptr;

void TraceSignalHandler(int) {
    TraceRequest* request = pendingTrace;
    if (request != nullptr) {
        request->count = backtrace(request->frames, kMaxFrames);
        sem_post(&request->done);
    }
}

std::string Symbolise(void* const* frames, int count) {
    std::ostringstream text;
    char** symbols = backtrace_symbols(frames, count);
    for (int i = 0; i < count; ++i) {
        text << "  #" << i << ' ' << (symbols != nullptr ? symbols[i] : "?") << '\n';
    }
    std::free(symbols);
    return text.str();
}

std::vector<long> ThreadIds() {
    std::vector<long> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                ids.push_back(std::strtol(entry->d_name, nullptr, 10));
            }
        }
        closedir(dir);
    }
    return ids;
}

// Every other thread is asked in turn, with a time limit, so a thread that cannot answer (one
// blocking the signal) does not hold up the dump.
std::string StackTraces(long dumpThread) {
    const int signal = SIGRTMIN + 4;
    struct sigaction action {};
    action.sa_handler = TraceSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);

    std::ostringstream text;
    const pid_t process = getpid();
    for (const long id : ThreadIds()) {
        if (id == dumpThread) {
            continue;
        }
        TraceRequest request;
        sem_init(&request.done, 0, 0);
        pendingTrace = &request;
        text << "Thread " << id << ":\n";
        if (syscall(SYS_tgkill, process, id, signal) == 0) {
            timespec deadline{};
            clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_sec += 1;
            if (sem_timedwait(&request.done, &deadline) == 0) {
                text << Symbolise(request.frames, request.count);
            } else {
                text << "  (no answer)\n";
            }
        }
        pendingTrace = nullptr;
        sem_destroy(&request.done);
    }
    return text.str();
}

std::string MemoryMap() {
    std::ifstream maps("/proc/self/maps");
    std::ostringstream text;
    text << maps.rdbuf();
    return text.str();
}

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

void WriteDump(long crashedThread, const std::string& reason) {
    CrashDumpConfig& config = CrashDumpConfig::instance();
    ++config.counter;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    platform::ToLocalTime(now, local);
    CreateDirectoryTree(config.folder);
    char path[kMaxPath];
    std::snprintf(path, sizeof path, "%s%s_%s-%04d%02d%02d-%02d%02d%02d-%ld-%ld-%d.dmp",
                  config.folder.c_str(), config.name.c_str(), "v1.0", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long>(getpid()), crashedThread, config.counter);
    CsdFileIo file;
    if (!file.Open(path, kCsdFileRead | kCsdFileWrite, kCsdCreateAlways,
                   kCsdShareRead | kCsdShareWrite)) {
        return;
    }
    std::ostringstream dump;
    dump << "Crash dump of process " << getpid() << ", thread " << crashedThread << "\n"
         << "Reason: " << reason << "\n\n"
         << "Stack traces:\n"
         << StackTraces(static_cast<long>(gettid())) << "\nMemory map:\n"
         << MemoryMap();
    file.Write(dump.str());
    file.Flush();
    file.Close();
}

void TerminateHandler() {
    WriteCrashDumpAndExit();
}

}  // namespace

CrashDumpConfig& CrashDumpConfig::instance() {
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
    // The first trace loads the unwinder, which must not happen inside a signal handler.
    void* frames[1];
    backtrace(frames, 1);
    std::set_terminate(TerminateHandler);
    return true;
}

void WriteCrashDumpAndExit() {
    const long crashedThread = static_cast<long>(gettid());
    const std::string reason = Reason();
    {
        CrashDumpConfig& config = CrashDumpConfig::instance();
        CsdSingleLock guard(config.lock);
        std::thread writer([crashedThread, &reason] { WriteDump(crashedThread, reason); });
        writer.join();
    }
    std::_Exit(0);
}
