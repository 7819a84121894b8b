// The log implementation over the library's Boost.Log manager.
#include "DiduzuVor/logging/boost_log_adapter.h"

#include <boost/log/sources/record_ostream.hpp>
#include <chrono>
#include <mutex>

#include "DiduzuVor/logging/log_files.h"
#include "DiduzuVor/logging/log_manager.h"

namespace Kel {
namespace {

// Shared by every instance.
struct Statics {
    // Guards directory, name and filterLevel only; write and setMaxFileSize go straight to the
    // manager without it.
    std::mutex lock;
    std::string directory;
    std::string name;
    // The level setLogName adds the next log with; setLevel stores 0 for its value 6.
    int filterLevel = 3;
};

// A function-local static is built at its first use, so every instance and the static filterLevel
// see the same state whatever order other statics are initialised in.
Statics& statics() {
    static Statics state;
    return state;
}

}  // namespace

BoostLogAdapter& BoostLogAdapter::staticInstance() {
    static BoostLogAdapter adapter;
    return adapter;
}

bool BoostLogAdapter::write(const std::string& text) {
    // An empty line opens no record and still counts as written.
    if (text.empty()) {
        return true;
    }
    auto& logger = LogManager::instance().logger();
    // Every line goes at the warning severity; when the record is filtered out, open_record yields
    // an empty record and nothing is pushed, yet the result is still true.
    if (auto record = logger.open_record(boost::log::keywords::severity = warning)) {
        boost::log::record_ostream stream(record);
        stream << text;
        stream.flush();
        logger.push_record(std::move(record));
    }
    return true;
}

void BoostLogAdapter::setDirectory(const std::string& folder) {
    std::lock_guard lock(statics().lock);
    statics().directory = folder;
}

std::string BoostLogAdapter::getDirectory() {
    std::lock_guard lock(statics().lock);
    return statics().directory;
}

void BoostLogAdapter::setLogName(const std::string& name) {
    LogManager& manager = LogManager::instance();
    // The manager's logs are stopped before the new one is added, so lines go only to the log of
    // the latest name.
    manager.stopAll();
    std::string directory;
    int level;
    {
        std::lock_guard lock(statics().lock);
        // The default folder is stored back, so getDirectory and purgeOldFiles see it too.
        if (statics().directory.empty()) {
            statics().directory = "LOG/";
        }
        directory = statics().directory;
        level = statics().filterLevel;
    }
    // The values were copied under the lock, and the manager is called with it released.
    manager.addLog(name, level, directory);
    std::lock_guard lock(statics().lock);
    statics().name = name;
}

void BoostLogAdapter::setMaxFileSize(int bytes) {
    // The manager takes the size in whole units of 1024 bytes, rounded down: 1,500,000 bytes
    // becomes 1464, and anything below 1024 becomes 0.
    LogManager::instance().setRotationSize(bytes / 1024);
}

std::string BoostLogAdapter::getLogName() {
    std::lock_guard lock(statics().lock);
    return statics().name;
}

bool BoostLogAdapter::purgeOldFiles(int days) {
    std::string directory;
    std::string name;
    {
        std::lock_guard lock(statics().lock);
        directory = statics().directory;
        name = statics().name;
    }
    // Seconds of the system clock since the epoch, which purgeFilesOlderThan measures the files'
    // ages against.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return purgeFilesOlderThan(directory, name, days, now);
}

void BoostLogAdapter::setLevel(event_log_severity_level level) {
    std::lock_guard lock(statics().lock);
    // A level of 1 to 5 is kept as it is and 6 is stored as 0; setLevel(7) leaves the level as it
    // was. The change takes effect only when setLogName next adds a log.
    if (level >= 1 && level <= 5) {
        statics().filterLevel = level;
    } else if (level == 6) {
        statics().filterLevel = 0;
    }
}

int BoostLogAdapter::filterLevel() {
    std::lock_guard lock(statics().lock);
    return statics().filterLevel;
}

void BoostLogAdapter::setHeaderCallback(LogHeaderCallback callback) {
    headerCallback_ = std::move(callback);
}

void BoostLogAdapter::setLocalTimeFileNames(bool local) {
    LogManager::instance().setLocalTimeFileNames(local);
}

}  // namespace Kel
