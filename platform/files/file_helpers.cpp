// File helpers the actions and the engine share: existence as the actions test it, a forced
// deletion, a folder with its parents, a free name beside a path.
#include "platform/files/file_helpers.h"

#include "platform/base/last_error.h"
#include "platform/files/file.h"
#include "platform/files/file_ops.h"

namespace platform {

// File closes the file when it goes out of scope, so the test leaves nothing open. An open that
// another open's sharing denies reads as false.
bool CanOpen(std::string_view path, unsigned access, unsigned share) {
    File file;
    return file.Open(path, access, Creation::kOpenExisting, share);
}

bool FileExists(std::string_view path) {
    // A folder gives false here, because a folder cannot be opened.
    return CanOpen(path, kAccessRead, kShareRead | kShareWrite);
}

bool PathExists(std::string_view path) {
    return GetFileAttributes(path) != kInvalidAttributes;
}

std::string FreeAsideName(std::string_view path) {
    // Counts up from 1 until nothing stands at the name: "X" gives "X.mk1", or "X.mk2" when that
    // exists.
    for (unsigned n = 1;; ++n) {
        std::string candidate = std::string(path) + ".mk" + std::to_string(n);
        if (!PathExists(candidate)) {
            return candidate;
        }
    }
}

bool ForceDelete(std::string_view path) {
    const std::uint32_t attributes = GetFileAttributes(path);
    if (attributes == kInvalidAttributes) {
        return false;
    }
    const std::uint32_t cleared = attributes & ~(kAttrReadOnly | kAttrHidden | kAttrSystem);
    // When every attribute is cleared, 0 is left, and kAttrNormal is written in its place.
    if (!SetFileAttributes(path, cleared == 0 ? kAttrNormal : cleared)) {
        return false;
    }
    if (DeleteFile(path)) {
        return true;
    }
    // An empty destination with the delay flag schedules the deletion for the next reboot.
    return MoveFileEx(path, {}, kMoveDelayUntilReboot);
}

bool CreateFolderPath(std::string_view path) {
    // The first attempt covers the common case. Only when it fails for another reason is the
    // parent created first and the folder tried again.
    if (CreateDirectory(path) || GetLastError() == kErrorAlreadyExists) {
        return true;
    }
    // Only backslashes separate components here.
    const auto slash = path.find_last_of('\\');
    if (slash == std::string_view::npos) {
        return false;
    }
    if (!CreateFolderPath(path.substr(0, slash))) {
        return false;
    }
    return CreateDirectory(path) || GetLastError() == kErrorAlreadyExists;
}

PathParts SplitPath(std::string_view path) {
    const auto slash = path.find_last_of('\\');
    if (slash == std::string_view::npos) {
        return {{}, std::string(path)};
    }
    // "a\b.txt" splits into "a" and "b.txt"; a trailing backslash gives an empty file name.
    return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

}  // namespace platform
