// The log implementation over the library's Boost.Log manager: one named log at a time.
#pragma once

#include <string>

#include "DiduzuVor/logging/log_implementation.h"

namespace Kel {

class BoostLogAdapter : public ILogImplementation {
public:
    // The instance the log stream knows: lines routed to it get no "\r\n" of their own, since
    // the file backend ends every record.
    static BoostLogAdapter& staticInstance();

    bool write(const std::string& text) override;
    bool queue(const std::string& text) override { return write(text); }
    void setDirectory(const std::string& folder) override;
    std::string getDirectory() override;
    void setLogName(const std::string& name) override;
    void stop() override {}
    void enableAsync() override {}
    void setPurgeEnabled(bool) override {}
    bool closeFile() override { return true; }
    void setMaxFileSize(int bytes) override;
    std::string getLogName() override;
    std::string getFilePath() override { return {}; }
    bool createDirectory(const std::string&) override { return true; }
    bool isStopped() override { return false; }
    bool isAsync() override { return false; }
    bool isThreadRunning() override { return true; }
    void startThread() override {}
    void writePrefix(std::ostream&) override {}
    bool purgeOldFiles(int days) override;
    void purgeLogFiles() override {}
    // 1 to 5 filter from that severity up, 6 lets everything pass; other values change nothing.
    void setLevel(event_log_severity_level level) override;
    void setHeaderCallback(LogHeaderCallback callback) override;
    void setLineEnding(int mode) override { lineEnding_ = mode; }
    void setLocalTimeFileNames(bool local) override;

    // The level the next log is added with: 3 unless set.
    static int filterLevel();

private:
    LogHeaderCallback headerCallback_;
    int lineEnding_ = 0;
};

}  // namespace Kel
