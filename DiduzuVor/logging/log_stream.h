// The shared library's message stream: one per message, delivered as one prefixed line.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace Kel {

// Replaces every other route of a line when set; returns what writeLogLine returns.
using LogHook = std::function<bool(const std::string& text)>;
void setLogHook(LogHook hook);

class ILogImplementation;

// Off (the default): lines go to standard output. On: lines go to the current implementation's
// files, through its writer thread when it writes asynchronously.
void setLogRouting(bool toImplementation);
// The implementation that prefixes and, with routing on, writes every line; the default
// adapter's singleton unless a library user names another before routing lines to it.
void setLogImplementation(ILogImplementation& implementation);
ILogImplementation& currentLogImplementation();

// Delivers one message: prefix, text and "\r\n", to standard output in one write, or to the
// current implementation when routing is on; false when that implementation refuses the line.
bool writeLogLine(const std::string& text, bool flag = false);

class LogStream {
public:
    explicit LogStream(int level = 3);
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;
    // Hands the finished message to writeLogLine.
    ~LogStream();

    bool active() const { return enabled_ && level_ >= 3; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

    template <typename T>
    LogStream& operator<<(const T& value) {
        // A suppressed message formats nothing.
        if (active()) {
            text() << value;
        }
        return *this;
    }

private:
    // Streams are kept for reuse by each thread: building one costs more than most messages.
    std::ostringstream& text();

    std::unique_ptr<std::ostringstream> text_;
    std::mutex lock_;
    bool enabled_ = true;
    int level_;
};

}  // namespace Kel
