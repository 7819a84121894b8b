// Where the special folders lie in the system root.
#include "platform/shell/shell_folders.h"

#include <sys/stat.h>

#include "platform/base/last_error.h"
#include "platform/base/paths.h"

namespace platform {
namespace {

// Each known id has one fixed Windows path, none with a trailing backslash; any other id gives
// null.
const char* WindowsPathOf(int folderId) {
    switch (folderId) {
        case kFolderCommonStartMenu:
            return "C:\\ProgramData\\Microsoft\\Windows\\Start Menu";
        case kFolderCommonPrograms:
            return "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
        case kFolderCommonStartup:
            return "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
        case kFolderCommonDesktop:
            return "C:\\Users\\Public\\Desktop";
        case kFolderWindows:
            return "C:\\Windows";
        case kFolderSystem:
            return "C:\\Windows\\System32";
        case kFolderProgramFiles:
            return "C:\\Program Files";
        case kFolderProgramFilesCommon:
            return "C:\\Program Files\\Common Files";
        default:
            return nullptr;
    }
}

}  // namespace

// The folder is checked on the host, but the caller gets back the Windows path.
std::string GetSpecialFolderPath(int folderId) {
    const char* path = WindowsPathOf(folderId);
    if (path == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return {};
    }
    const std::string host = ToHostPath(path);
    struct stat st {};
    // An empty host path, a missing entry and an entry that is not a directory all give the same
    // file-not-found error, unlike an unknown id.
    if (host.empty() || stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(kErrorFileNotFound);
        return {};
    }
    // For kFolderSystem this is "C:\Windows\System32", not its host form.
    return path;
}

}  // namespace platform
