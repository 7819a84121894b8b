// File helpers the actions and the engine share.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Whether the existing file can be opened with the access and sharing; the file is closed again.
bool CanOpen(std::string_view path, unsigned access, unsigned share);

// Whether a file exists, tested as the actions test it: read access, read and write sharing.
bool FileExists(std::string_view path);

// Whether anything stands at the path (a file or a folder), whatever its sharing: what a
// rollback must not take for a file of its own.
bool PathExists(std::string_view path);

// A name beside the path that nothing uses yet ("X.backup.mk1", "X.backup.mk2", ...), for a
// user's own file that must make room.
std::string FreeAsideName(std::string_view path);

// Clears read-only, hidden and system, then deletes the file; a file that cannot be deleted now
// is deleted at the next reboot. False when the attributes cannot be cleared (a missing file)
// or the deletion cannot even be scheduled.
bool ForceDelete(std::string_view path);

// Creates a folder and its missing parents; an existing folder is success.
bool CreateFolderPath(std::string_view path);

// A path split at its last backslash: without one, all of it is the file name.
struct PathParts {
    std::string folder;
    std::string file;
};
PathParts SplitPath(std::string_view path);

}  // namespace platform
