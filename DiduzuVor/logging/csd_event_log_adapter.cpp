// The default log implementation: its files, its queue and its writer thread.
#include "DiduzuVor/logging/csd_event_log_adapter.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "DiduzuVor/csd_file_utils.h"
#include "DiduzuVor/csd_thread.h"
#include "DiduzuVor/logging/log_files.h"
#include "platform/base/calendar.h"
#include "platform/processes/process.h"

namespace Kel {
namespace {

// Appended to a file that rotation closes; its count includes its own 47 bytes.
std::string closingLine(int bytesWritten) {
    // The count is padded to 10 characters, so the line is always 21 + 10 + 16 = 47 bytes for any
    // count of up to 10 characters.
    char count[16];
    std::snprintf(count, sizeof count, "%10d", bytesWritten);
    return std::string("\r\nclosing log file:  ") + count + "-bytes written\r\n";
}

// Example: 7 gives "07".
std::string twoDigits(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

}  // namespace

CsdEventLogAdapter& CsdEventLogAdapter::instance() {
    // Never destroyed: a line may be logged from any static destructor.
    static auto* adapter = new CsdEventLogAdapter();
    return *adapter;
}

// The last purge time starts now; setPurgeEnabled and the writer's start move it back one
// interval, so a purge falls due.
CsdEventLogAdapter::CsdEventLogAdapter() : lastPurgeTicks_(ticks()) {}

CsdEventLogAdapter::~CsdEventLogAdapter() {
    CsdEventLogAdapter::stop();
    CsdSingleLock guard(fileLock_);
    file_.Close();
}

// Milliseconds of the steady clock, which setting the wall clock does not move; it is used only to
// time purges.
std::int64_t CsdEventLogAdapter::ticks() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::chrono::system_clock::time_point CsdEventLogAdapter::now() {
    // The replaceable clock decides the file dates and the purge ages; writePrefix reads the
    // system clock directly.
    return clock_ ? clock_() : std::chrono::system_clock::now();
}

void CsdEventLogAdapter::setClock(Clock clock) {
    CsdSingleLock guard(fileLock_);
    clock_ = std::move(clock);
}

// Called from write with fileLock held; queueLock is taken inside it, the same order write uses,
// which neither drain nor queue reverses.
bool CsdEventLogAdapter::openNewFile(const std::string& today, std::int64_t secondsOfDay) {
    int maxFileSize;
    {
        CsdSingleLock guard(queueLock_);
        maxFileSize = maxFileSize_;
    }
    std::string path = directory_;
    if (!path.empty() && path.back() != '/' && path.back() != '\\') {
        path += '/';
    }
    // Gives directory/NAME_HOST_YYYYMMDD, with a slash added when the directory lacks one.
    path += logName_ + "_" + today;
    // Without a size limit there is one file a day; with one, the opening time tells the day's
    // files apart: secondsOfDay 3723 adds "_010203".
    if (maxFileSize != 0) {
        path += "_" + twoDigits(static_cast<int>(secondsOfDay / 3600)) +
                twoDigits(static_cast<int>(secondsOfDay / 60 % 60)) +
                twoDigits(static_cast<int>(secondsOfDay % 60));
    }
    path += ".LOG";
    filePath_ = path;
    // Opened always, so a name that is already on disk is reused rather than refused.
    if (!file_.Open(path, kCsdFileRead | kCsdFileWrite, kCsdOpenAlways,
                    kCsdShareRead | kCsdShareWrite)) {
        return false;
    }
    fileDate_ = today;
    bytesWritten_ = 0;
    if (headerCallback_) {
        // The header takes the same line endings as the lines and counts toward the size limit.
        const std::string header = convertLineEnding(headerCallback_(), lineEnding_);
        file_.Append(header);
        bytesWritten_ += static_cast<int>(header.size());
    }
    return true;
}

bool CsdEventLogAdapter::write(const std::string& text) {
    CsdSingleLock guard(fileLock_);
    const std::int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    // Floors for times before the epoch: seconds -1 gives days -1 and secondsOfDay 86399.
    const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const std::int64_t secondsOfDay = seconds - days * 86400;
    std::tm fields{};
    const std::time_t t = static_cast<std::time_t>(seconds);
    platform::ToUtcTime(t, fields);
    char today[40];
    std::snprintf(today, sizeof today, "%04d%02d%02d", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday);

    int maxFileSize;
    {
        CsdSingleLock queueGuard(queueLock_);
        maxFileSize = maxFileSize_;
    }
    // Only what was written before counts, so a file ends with the write that takes it past
    // the limit.
    const bool due = fileDate_ != today ||
                     (maxFileSize != 0 &&
                      static_cast<unsigned>(bytesWritten_) > static_cast<unsigned>(maxFileSize));
    if (due) {
        // The 47 bytes of the closing line are added before it is formatted, so the count it shows
        // includes itself.
        bytesWritten_ += 47;
        file_.Append(closingLine(bytesWritten_));
        file_.Close();
        // Cleared before the open, so a failed open leaves the file due again on the next write.
        fileDate_.clear();
        if (!openNewFile(today, secondsOfDay)) {
            return false;
        }
    }
    // The converted size is counted, so line-ending changes count toward the limit.
    const std::string converted = convertLineEnding(text, lineEnding_);
    if (!file_.Append(converted)) {
        return false;
    }
    bytesWritten_ += static_cast<int>(converted.size());
    return true;
}

bool CsdEventLogAdapter::queue(const std::string& text) {
    bool wasPending;
    {
        CsdSingleLock guard(queueLock_);
        queue_.push_back(text);
        wasPending = pending_;
        pending_ = true;
    }
    // While pending is set the writer has not yet found the queue empty, so it takes this line
    // in the same drain: only the first line of a batch needs to wake it.
    if (!wasPending) {
        wakeUp_.Set();
    }
    return true;
}

void CsdEventLogAdapter::setDirectory(const std::string& folder) {
    CsdSingleLock guard(fileLock_);
    // The same folder keeps the open file; a new one closes it, and the next write opens a file
    // there.
    if (folder == directory_) {
        return;
    }
    directory_ = folder;
    CreateDirectoryTree(folder);
    file_.Close();
    fileDate_.clear();
}

std::string CsdEventLogAdapter::getDirectory() {
    CsdSingleLock guard(fileLock_);
    return directory_;
}

void CsdEventLogAdapter::setLogName(const std::string& name) {
    CsdSingleLock guard(fileLock_);
    // Example: "app" on host "pc1" becomes "APP_PC1". The open file keeps its name; the new one is
    // used from the next file opened.
    std::string full = name + "_" + hostName();
    std::transform(full.begin(), full.end(), full.begin(), [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    logName_ = full;
}

void CsdEventLogAdapter::stop() {
    {
        CsdSingleLock guard(queueLock_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
        async_ = false;
    }
    // Wakes the writer so it sees stopped and leaves its loop.
    wakeUp_.Set();
    // The writer holds threadLife for its whole life, so this waits until it has left its loop,
    // having written what was queued.
    CsdSingleLock life(threadLife_);
    CsdEventLogAdapter::closeFile();
}

void CsdEventLogAdapter::enableAsync() {
    CsdSingleLock guard(queueLock_);
    async_ = true;
}

void CsdEventLogAdapter::setPurgeEnabled(bool enabled) {
    CsdSingleLock guard(fileLock_);
    purgeEnabled_ = enabled;
    // Moving the last purge back one whole interval makes the writer purge on its next pass.
    lastPurgeTicks_ -= static_cast<std::int64_t>(purgeInterval_) * 1000;
}

bool CsdEventLogAdapter::closeFile() {
    CsdSingleLock guard(fileLock_);
    file_.Close();
    fileDate_.clear();
    return true;
}

void CsdEventLogAdapter::setMaxFileSize(int bytes) {
    CsdSingleLock guard(queueLock_);
    maxFileSize_ = bytes;
}

std::string CsdEventLogAdapter::getLogName() {
    CsdSingleLock guard(fileLock_);
    return logName_;
}

std::string CsdEventLogAdapter::getFilePath() {
    CsdSingleLock guard(fileLock_);
    return filePath_;
}

bool CsdEventLogAdapter::createDirectory(const std::string& path) {
    return CreateDirectoryTree(path);
}

bool CsdEventLogAdapter::isStopped() {
    CsdSingleLock guard(queueLock_);
    return stopped_;
}

bool CsdEventLogAdapter::isAsync() {
    CsdSingleLock guard(queueLock_);
    return async_;
}

bool CsdEventLogAdapter::isThreadRunning() {
    CsdSingleLock guard(threadStartLock_);
    return writerThread_ != nullptr;
}

void CsdEventLogAdapter::startThread() {
    CsdSingleLock guard(threadStartLock_);
    enableAsync();
    if (writerThread_ == nullptr) {
        writerThread_ = DiduzuVor::CsdThread::Create(&CsdEventLogAdapter::writerLoop, this);
        // stop waits for the writer by taking threadLife, so the writer must hold it before
        // anyone can call stop: otherwise stop returns at once and the writer starts on an
        // adapter that may be gone, and the queued lines are never written.
        if (writerThread_ != nullptr) {
            // Waits for the writer to set writerHoldsLife, which it does only once it holds
            // threadLife.
            writerHoldsLife_.Lock(-1);
        }
    }
}

std::uint32_t CsdEventLogAdapter::writerLoop(void* self) {
    auto& adapter = *static_cast<CsdEventLogAdapter*>(self);
    // Held until the function returns, after the final drain, which is what stop waits for.
    CsdSingleLock life(adapter.threadLife_);
    adapter.writerHoldsLife_.Set();
    {
        CsdSingleLock guard(adapter.fileLock_);
        // Makes a purge due on the first pass.
        adapter.lastPurgeTicks_ -= static_cast<std::int64_t>(adapter.purgeInterval_) * 1000;
    }
    for (;;) {
        {
            CsdSingleLock guard(adapter.queueLock_);
            if (adapter.stopped_) {
                break;
            }
        }
        // Woken by the first queued line of a batch or by stop.
        adapter.wakeUp_.Lock(-1);
        bool pending;
        {
            CsdSingleLock guard(adapter.queueLock_);
            pending = adapter.pending_;
        }
        if (pending) {
            adapter.drain();
        }
        const std::int64_t now = adapter.ticks();
        bool purgeDue;
        {
            CsdSingleLock guard(adapter.fileLock_);
            // The interval is in seconds: with 3600, a purge falls due once 3,600,000 ms have
            // passed. It is checked only after a wake-up, so while nothing is logged and nothing
            // stops the writer, no purge runs.
            purgeDue = (now - adapter.lastPurgeTicks_) / 1000 >= adapter.purgeInterval_;
        }
        if (purgeDue) {
            adapter.purgeLogFiles();
            CsdSingleLock guard(adapter.fileLock_);
            adapter.lastPurgeTicks_ = now;
        }
    }
    // A stop that came before the thread first looked would leave lines queued: they are
    // written before the thread ends, since stop waits for that.
    adapter.drain();
    return 0;
}

// Lines are taken one at a time under queueLock and written with it released, so queue never waits
// on the file. pending is cleared only when the queue is found empty under the lock, which queue
// relies on.
void CsdEventLogAdapter::drain() {
    for (;;) {
        std::string message;
        {
            CsdSingleLock guard(queueLock_);
            if (queue_.empty()) {
                pending_ = false;
                return;
            }
            message = std::move(queue_.front());
            queue_.pop_front();
        }
        // The result is not checked: a line that cannot be written is dropped.
        write(message);
    }
}

void CsdEventLogAdapter::writePrefix(std::ostream& out) {
    // Every line asks for this, so the clock is read without conversions and the thread's id
    // once per thread.
    const std::int64_t sinceEpoch = std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count();
    // Microseconds into the UTC day, as the system clock's epoch starts at midnight UTC.
    const std::int64_t micros = sinceEpoch % (86400LL * 1'000'000);
    thread_local const auto threadId = static_cast<std::uint64_t>(platform::GetCurrentThreadId());
    formatPrefix(out, micros, threadId);
}

void CsdEventLogAdapter::formatPrefix(std::ostream& out, std::int64_t microsecondsOfDay,
                                      std::uint64_t threadId) {
    const std::int64_t millis = microsecondsOfDay / 1000;
    char text[48];
    std::size_t length = 0;
    // Digits are made last first, then padded with zeros to the width; a longer value is never
    // cut: thread 1234567 prints all 7 digits. The longest prefix is 38 characters, well within
    // text.
    const auto put = [&text, &length](std::uint64_t value, int width) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count < width) {
            digits[count++] = '0';
        }
        while (count > 0) {
            text[length++] = digits[--count];
        }
    };
    const auto putText = [&text, &length](const char* piece) {
        while (*piece != '\0') {
            text[length++] = *piece++;
        }
    };
    // Example: 3,723,456,789 microseconds give 3,723,456 ms and "01:02:03.456"; thread 42 then
    // gives " [T:000042] ".
    put(static_cast<std::uint64_t>(millis / 3'600'000), 2);
    putText(":");
    put(static_cast<std::uint64_t>(millis / 60'000 % 60), 2);
    putText(":");
    put(static_cast<std::uint64_t>(millis / 1000 % 60), 2);
    putText(".");
    put(static_cast<std::uint64_t>(millis % 1000), 3);
    putText(" [T:");
    put(threadId, 6);
    putText("] ");
    out.write(text, static_cast<std::streamsize>(length));
}

bool CsdEventLogAdapter::purgeOldFiles(int days) {
    std::string directory;
    std::string name;
    {
        CsdSingleLock guard(fileLock_);
        directory = directory_;
        name = logName_;
    }
    // Uses the replaceable clock, so file ages are measured on the same time that named the files.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    return purgeFilesOlderThan(directory, name, days, seconds);
}

void CsdEventLogAdapter::setHeaderCallback(LogHeaderCallback callback) {
    CsdSingleLock guard(fileLock_);
    headerCallback_ = std::move(callback);
}

void CsdEventLogAdapter::setLineEnding(int mode) {
    CsdSingleLock guard(fileLock_);
    // Applies from the next line or header written; text already in the file stays as it is.
    lineEnding_ = mode;
}

}  // namespace Kel
