// Change notifications on a folder: FindFirstChangeNotification, FindNextChangeNotification and
// a wait on the notification, as Windows offers them.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace platform {

// What changes signal a notification, numbered as Windows numbers them.
enum ChangeFilter : std::uint32_t {
    kNotifyChangeFileName = 0x1,  // a file is created, deleted or renamed
    kNotifyChangeDirName = 0x2,   // a folder is created, deleted or renamed
    kNotifyChangeAttributes = 0x4,
    kNotifyChangeSize = 0x8,
    kNotifyChangeLastWrite = 0x10,
};

// A notification on one folder. It becomes signalled at the first change of the kinds asked for
// and stays so until FindNext re-arms it; changes made while it is signalled, or before FindNext,
// signal it again at once after FindNext, so none is lost between two waits.
class ChangeNotification {
public:
    // The notification for the folder (and, with watchSubtree, the folders below it); none with
    // the last error set (2 or 3 for a missing folder, 267 for a file, 87 for an empty filter).
    static std::unique_ptr<ChangeNotification> FindFirst(std::string_view folder, bool watchSubtree,
                                                         std::uint32_t filter);

    ChangeNotification(const ChangeNotification&) = delete;
    ChangeNotification& operator=(const ChangeNotification&) = delete;
    ~ChangeNotification();

    // kWaitObject0 (0) when signalled within the time-out, kWaitTimeout (258) otherwise,
    // kWaitFailed with the last error set when the wait itself fails.
    std::uint32_t Wait(std::uint32_t timeoutMs);
    // Re-arms the notification; false with the last error set when it no longer works.
    bool FindNext();

private:
    // What the system watches with, as the implementation knows it.
    struct Native;
    explicit ChangeNotification(std::unique_ptr<Native> native);

    std::unique_ptr<Native> native_;
};

}  // namespace platform
