// The interface behind the log stream: where a library line gets its prefix and goes.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

namespace Kel {

// The level given to setLevel: 1 to 5 filter from that severity up, 6 lets everything pass.
enum event_log_severity_level {
    kEventLogTrace = 1,
    kEventLogDebug = 2,
    kEventLogWarning = 3,
    kEventLogError = 4,
    kEventLogFatal = 5,
    kEventLogAll = 6,
};

// Produces the text written at the top of each new log file.
using LogHeaderCallback = std::function<std::string()>;

class ILogImplementation {
public:
    virtual ~ILogImplementation() = default;

    virtual bool write(const std::string& text) = 0;
    virtual bool queue(const std::string& text) = 0;
    // Two upper-case hex digits per byte, "\r\n" after every full line; bytesPerLine >= 1.
    virtual std::string hexDump(const void* bytes, std::size_t count, std::size_t bytesPerLine);
    // A copy with every byte below 32 or above 126 replaced by ".".
    virtual std::string toPrintable(const std::string& text);
    virtual void setDirectory(const std::string& folder) = 0;
    virtual std::string getDirectory() = 0;
    virtual void setLogName(const std::string& name) = 0;
    virtual void stop() = 0;
    virtual void enableAsync() = 0;
    virtual void setPurgeEnabled(bool enabled) = 0;
    virtual bool closeFile() = 0;
    virtual void setMaxFileSize(int bytes) = 0;
    virtual std::string getLogName() = 0;
    virtual std::string getFilePath() = 0;
    virtual bool createDirectory(const std::string& path) = 0;
    virtual bool isStopped() = 0;
    virtual bool isAsync() = 0;
    virtual bool isThreadRunning() = 0;
    virtual void startThread() = 0;
    // Writes the line prefix: time of day and thread.
    virtual void writePrefix(std::ostream& out) = 0;
    virtual bool purgeOldFiles(int days) = 0;
    virtual void purgeLogFiles() = 0;
    virtual void setLevel(event_log_severity_level level) = 0;
    virtual void setHeaderCallback(LogHeaderCallback callback) = 0;
    virtual void setLineEnding(int mode) = 0;
    virtual void setLocalTimeFileNames(bool local) = 0;
};

}  // namespace Kel
