// Line delivery of the shared library's log stream.
#include "DiduzuVor/logging/log_stream.h"

#include <unistd.h>
#include <atomic>
#include <cerrno>

#include "DiduzuVor/logging/boost_log_adapter.h"
#include "DiduzuVor/logging/csd_event_log_adapter.h"

namespace Kel {
namespace {

struct Routing {
    std::mutex hookLock;
    LogHook hook;
    std::mutex consoleLock;
    std::atomic<bool> toImplementation{false};
    std::atomic<ILogImplementation*> implementation{&CsdEventLogAdapter::instance()};
};

Routing& routing() {
    static Routing state;
    return state;
}

}  // namespace

void setLogRouting(bool toImplementation) {
    routing().toImplementation = toImplementation;
}

void setLogImplementation(ILogImplementation& implementation) {
    routing().implementation = &implementation;
}

ILogImplementation& currentLogImplementation() {
    return *routing().implementation.load();
}

void setLogHook(LogHook hook) {
    std::lock_guard lock(routing().hookLock);
    routing().hook = std::move(hook);
}

bool writeLogLine(const std::string& text, bool /*flag*/) {
    LogHook hook;
    {
        std::lock_guard lock(routing().hookLock);
        hook = routing().hook;
    }
    if (hook) {
        return hook(text);
    }
    ILogImplementation& implementation = currentLogImplementation();
    std::ostringstream line;
    implementation.writePrefix(line);
    line << text;
    // Boost.Log ends its records itself.
    if (&implementation != &BoostLogAdapter::staticInstance()) {
        line << "\r\n";
    }
    const std::string bytes = line.str();
    if (routing().toImplementation) {
        if (implementation.isStopped()) {
            return false;
        }
        if (implementation.isAsync()) {
            if (!implementation.isThreadRunning()) {
                implementation.startThread();
            }
            return implementation.queue(bytes);
        }
        return implementation.write(bytes);
    }
    {
        // One write call per line, so lines of different threads do not mix.
        std::lock_guard lock(routing().consoleLock);
        ssize_t written;
        do {
            written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        } while (written < 0 && errno == EINTR);
    }
    return true;
}

LogStream::LogStream(int level) : level_(level) {}

LogStream::~LogStream() {
    if (active()) {
        std::lock_guard lock(lock_);
        writeLogLine(text_.str());
    }
}

}  // namespace Kel
