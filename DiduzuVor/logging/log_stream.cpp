// Line delivery of the shared library's log stream.
#include "DiduzuVor/logging/log_stream.h"

#include <atomic>
#include <vector>

#include "DiduzuVor/logging/boost_log_adapter.h"
#include "DiduzuVor/logging/csd_event_log_adapter.h"
#include "platform/base/console_output.h"

namespace Kel {
namespace {

struct Routing {
    std::mutex hookLock;
    LogHook hook;
    std::atomic<bool> hasHook{false};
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
    routing().hasHook = static_cast<bool>(hook);
    routing().hook = std::move(hook);
}

bool writeLogLine(const std::string& text, bool /*flag*/) {
    LogHook hook;
    if (routing().hasHook) {
        std::lock_guard lock(routing().hookLock);
        hook = routing().hook;
    }
    if (hook) {
        return hook(text);
    }
    ILogImplementation& implementation = currentLogImplementation();
    // One stream per thread, emptied for each line: building a stream costs more than the line.
    thread_local std::ostringstream line;
    line.str(std::string());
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
        platform::WriteStandardOutput(bytes);
    }
    return true;
}

LogStream::LogStream(int level) : level_(level) {}

namespace {

// The streams of finished messages of this thread, emptied, for the next messages.
std::vector<std::unique_ptr<std::ostringstream>>& freeStreams() {
    thread_local std::vector<std::unique_ptr<std::ostringstream>> streams;
    return streams;
}

}  // namespace

std::ostringstream& LogStream::text() {
    if (!text_) {
        auto& streams = freeStreams();
        if (streams.empty()) {
            text_ = std::make_unique<std::ostringstream>();
        } else {
            text_ = std::move(streams.back());
            streams.pop_back();
        }
    }
    return *text_;
}

LogStream::~LogStream() {
    if (active()) {
        std::lock_guard lock(lock_);
        writeLogLine(text().str());
    }
    if (text_) {
        // A stream that holds a long message goes, so the pool stays small.
        text_->str(std::string());
        text_->clear();
        // The next message starts with the stream's defaults, whatever this one set.
        text_->flags(std::ios_base::skipws | std::ios_base::dec);
        text_->precision(6);
        text_->width(0);
        text_->fill(' ');
        auto& streams = freeStreams();
        if (streams.size() < 4) {
            streams.push_back(std::move(text_));
        }
    }
}

}  // namespace Kel
