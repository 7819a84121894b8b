// Line delivery of the shared library's log stream.
#include "DiduzuVor/logging/log_stream.h"

#include <unistd.h>
#include <cerrno>

#include "DiduzuVor/logging/csd_event_log_adapter.h"

namespace Kel {
namespace {

struct Routing {
    std::mutex hookLock;
    LogHook hook;
    std::mutex consoleLock;
};

Routing& routing() {
    static Routing state;
    return state;
}

ILogImplementation& currentImplementation() {
    return CsdEventLogAdapter::instance();
}

}  // namespace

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
    std::ostringstream line;
    currentImplementation().writePrefix(line);
    line << text << "\r\n";
    const std::string bytes = line.str();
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
