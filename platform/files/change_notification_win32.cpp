// Folder change notifications: FindFirstChangeNotification, FindNextChangeNotification and a
// wait on the notification's handle.
#include "platform/base/windows_win32.h"

#include "platform/base/last_error.h"
#include "platform/base/wide_win32.h"
#include "platform/files/change_notification.h"

namespace platform {

// FindFirst builds this only with a handle the system returned successfully.
struct ChangeNotification::Native {
    HANDLE handle = nullptr;
};

ChangeNotification::ChangeNotification(std::unique_ptr<Native> native)
    : native_(std::move(native)) {}

// native_ is always set here, because the private constructor is reached only from FindFirst with
// a valid handle.
ChangeNotification::~ChangeNotification() {
    FindCloseChangeNotification(native_->handle);
}

// The filter bits are numbered as Windows numbers them.
std::unique_ptr<ChangeNotification> ChangeNotification::FindFirst(std::string_view folder,
                                                                  bool watchSubtree,
                                                                  std::uint32_t filter) {
    // Rejected before the system call, so an empty filter gives kErrorInvalidParameter, the 87 the
    // header names.
    if (filter == 0) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    // The UTF-8 path is converted for the wide call. The temporary string lives until the call
    // returns.
    HANDLE handle = FindFirstChangeNotificationW(Utf8ToWide(folder).c_str(),
                                                 watchSubtree ? TRUE : FALSE, filter);
    // This API reports failure as INVALID_HANDLE_VALUE, not null, and the system has already set
    // the last error.
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return std::unique_ptr<ChangeNotification>(
        new ChangeNotification(std::make_unique<Native>(Native{handle})));
}

std::uint32_t ChangeNotification::Wait(std::uint32_t timeoutMs) {
    // The system's wait codes are the 0, 258 and failure values the header promises, so they pass
    // through unchanged.
    return WaitForSingleObject(native_->handle, timeoutMs);
}

bool ChangeNotification::FindNext() {
    // A nonzero BOOL means the notification was re-armed.
    return FindNextChangeNotification(native_->handle) != 0;
}

}  // namespace platform
