// The adapter's folder purge: keeps its log files within a total size and the volume's free
// space above a floor, deleting the oldest files first.
#include <boost/filesystem/operations.hpp>
#include <cmath>
#include <iostream>
#include <map>

#include "DiduzuVor/csd_file_io.h"
#include "DiduzuVor/csd_file_utils.h"
#include "DiduzuVor/logging/csd_event_log_adapter.h"
#include "DiduzuVor/logging/log_stream.h"

namespace Kel {

void CsdEventLogAdapter::purgeLogFiles() {
    // The names are copied under fileLock; the scan and the deletions run without it, so lines
    // are not held up by a slow folder.
    std::string directory;
    std::string name;
    std::uint64_t maxFolderBytes;
    {
        CsdSingleLock guard(fileLock_);
        if (!purgeEnabled_ || directory_.empty()) {
            return;
        }
        directory = directory_;
        name = logName_;
        maxFolderBytes = maxFolderBytes_;
    }
    const std::string folder = EnsureTrailingSeparator(directory);
    boost::filesystem::space_info space{};
    try {
        space = boost::filesystem::space(CsdNativePath(folder));
    } catch (const std::exception&) {
        std::cerr << "CsdEventLogAdapter::purgeLogFiles: Bad space check on directory '" << folder
                  << "' does it exist? Directory may not be set yet" << std::endl;
        LogStream() << "CsdEventLogAdapter::purgeLogFiles: Bad space check on directory '" << folder
                    << "' does it exist?  Directory may not be set yet";
        return;
    }
    const double freePercent = space.capacity == 0
                                   ? 0.0
                                   : std::round(100.0 * static_cast<double>(space.free) /
                                                static_cast<double>(space.capacity));
    LogStream() << "File System: " << freePercent << "% Free "
                << static_cast<double>(space.available) / 1048576.0 << " MB free!";

    // Oldest first; files of equal time keep the order the scan found them in.
    std::multimap<std::int64_t, std::pair<std::string, std::uint64_t>> byAge;
    std::uint64_t total = 0;
    int count = 0;
    CsdFileFind find(folder + name + "_*");
    std::string file;
    bool isDirectory = false;
    while (find.Next(file, isDirectory)) {
        if (isDirectory) {
            continue;
        }
        if (count > kMaxCountedFiles) {
            break;
        }
        const std::string path = folder + file;
        ++count;
        std::uint64_t size = 0;
        if (!FileSizeOf(path, size)) {
            LogStream() << "Error: failed to get file size of: " << path;
            continue;
        }
        total += size;
        std::int64_t written = 0;
        if (!LastWriteTimeOf(path, written)) {
            LogStream() << "Error: failed to get date modified of: " << path;
            continue;
        }
        byAge.emplace(written, std::make_pair(path, size));
    }
    LogStream() << "Log Folder: " << static_cast<double>(total) / 1048576.0 << " MB used with "
                << count << " files.";

    std::uint64_t toRemove = total > maxFolderBytes ? total - maxFolderBytes : 0;
    if (space.available < kMinAvailableBytes) {
        toRemove = std::max(toRemove, kMinAvailableBytes - space.available);
    }
    for (auto entry = byAge.begin(); toRemove > 0 && entry != byAge.end(); ++entry) {
        const auto& [path, size] = entry->second;
        LogStream() << "Attempting to remove " << toRemove << " bytes of data";
        LogStream() << "Deleting log file: " << path;
        if (TryDeleteFile(path)) {
            toRemove = size >= toRemove ? 0 : toRemove - size;
        }
    }
}

}  // namespace Kel
