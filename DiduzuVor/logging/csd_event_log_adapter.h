// The default log implementation of the shared library: daily, size-limited log files of its
// own, written at once or by a writer thread, and a purge that keeps the log folder small.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <ostream>
#include <string>

#include "DiduzuVor/csd_file_io.h"
#include "DiduzuVor/csd_sync.h"
#include "DiduzuVor/logging/log_implementation.h"

namespace DiduzuVor {
class CsdThread;
}

namespace Kel {

class CsdEventLogAdapter : public ILogImplementation {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // The process's instance, created on first use and kept until the process ends; call stop
    // before the end to have queued lines written.
    static CsdEventLogAdapter& instance();

    // Another adapter, for a program that keeps two sets of files apart; stopped when destroyed.
    CsdEventLogAdapter();
    CsdEventLogAdapter(const CsdEventLogAdapter&) = delete;
    CsdEventLogAdapter& operator=(const CsdEventLogAdapter&) = delete;
    ~CsdEventLogAdapter() override;

    bool write(const std::string& text) override;
    bool queue(const std::string& text) override;
    void setDirectory(const std::string& folder) override;
    std::string getDirectory() override;
    void setLogName(const std::string& name) override;
    void stop() override;
    void enableAsync() override;
    void setPurgeEnabled(bool enabled) override;
    bool closeFile() override;
    void setMaxFileSize(int bytes) override;
    std::string getLogName() override;
    std::string getFilePath() override;
    bool createDirectory(const std::string& path) override;
    bool isStopped() override;
    bool isAsync() override;
    bool isThreadRunning() override;
    void startThread() override;
    void writePrefix(std::ostream& out) override;
    bool purgeOldFiles(int days) override;
    void purgeLogFiles() override;
    void setLevel(event_log_severity_level) override {}
    void setHeaderCallback(LogHeaderCallback callback) override;
    void setLineEnding(int mode) override;
    void setLocalTimeFileNames(bool) override {}

    // The wall clock that dates files and ages them; the system clock unless replaced, so that
    // a day's change can be shown without waiting for midnight.
    void setClock(Clock clock);

    // The prefix for a given UTC time of day and thread id, e.g. "07:05:09.042 [T:000042] ".
    static void formatPrefix(std::ostream& out, std::int64_t microsecondsOfDay,
                             std::uint64_t threadId);

    static constexpr int kDefaultMaxFileSize = 1'300'000;
    static constexpr std::uint64_t kMaxFolderBytes = 10'485'760;
    static constexpr std::uint64_t kMinAvailableBytes = 10'485'760;
    static constexpr int kPurgeIntervalSeconds = 600;
    static constexpr int kMaxCountedFiles = 4096;

private:
    static std::uint32_t writerLoop(void* self);
    void drain();
    std::int64_t ticks() const;
    std::chrono::system_clock::time_point now();
    bool openNewFile(const std::string& today, std::int64_t secondsOfDay);

    bool pending_ = false;
    bool async_ = true;
    std::string filePath_;
    std::string fileDate_;
    std::string directory_;
    std::string logName_;
    CsdCriticalSection queueLock_;
    CsdCriticalSection threadStartLock_;
    int bytesWritten_ = 0;
    int maxFileSize_ = kDefaultMaxFileSize;
    CsdMutex threadLife_;
    DiduzuVor::CsdThread* writerThread_ = nullptr;
    CsdEvent wakeUp_;
    CsdEvent writerHoldsLife_;
    bool stopped_ = false;
    bool purgeEnabled_ = false;
    std::int64_t lastPurgeTicks_;
    int purgeInterval_ = kPurgeIntervalSeconds;
    std::uint64_t maxFolderBytes_ = kMaxFolderBytes;
    CsdMutex fileLock_;
    std::list<std::string> queue_;
    CsdFileIo file_;
    LogHeaderCallback headerCallback_;
    int lineEnding_ = 0;
    Clock clock_;
};

}  // namespace Kel
