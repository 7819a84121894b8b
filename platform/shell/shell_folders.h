// The shell's special folders and the temporary folder of the system root.
#pragma once

#include <string>

namespace platform {

// Shell folder ids, numbered as the shell numbers them.
enum SpecialFolder : int {
    kFolderCommonStartMenu = 22,
    kFolderCommonPrograms = 23,
    kFolderCommonStartup = 24,
    kFolderCommonDesktop = 25,
    kFolderWindows = 36,
    kFolderSystem = 37,
    kFolderProgramFiles = 38,
    kFolderProgramFilesCommon = 43,
};

// Windows path of a special folder, without a trailing backslash; empty (last error set) when
// the id is unknown or the folder does not exist.
std::string GetSpecialFolderPath(int folderId);

}  // namespace platform
