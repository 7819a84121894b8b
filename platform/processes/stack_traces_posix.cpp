// Stack traces of the process's threads, each taken by the thread itself in a signal handler,
// and the memory map from /proc.
#include "platform/processes/stack_traces.h"

#include <dirent.h>
#include <execinfo.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {
namespace {

constexpr int kMaxFrames = 64;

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

}  // namespace

void PrepareStackTraces() {
    void* frames[1];
    backtrace(frames, 1);
}

// Every other thread is asked in turn, with a time limit, so a thread that cannot answer (one
// blocking the signal) does not hold up the dump.
std::string OtherThreadsStackTraces(std::uint32_t exceptThread) {
    const int signal = SIGRTMIN + 4;
    struct sigaction action {};
    action.sa_handler = TraceSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);

    std::ostringstream text;
    const pid_t process = getpid();
    for (const long id : ThreadIds()) {
        if (id == static_cast<long>(exceptThread)) {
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

std::string ProcessMemoryMap() {
    std::ifstream maps("/proc/self/maps");
    std::ostringstream text;
    text << maps.rdbuf();
    return text.str();
}

}  // namespace platform
