// Windows paths of the program mapped to host paths of the system root, and back.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Host path of a Windows path. "C:\..." lies in the system root's drive_c, "Z:\..." is the host's
// own tree, a host absolute path ("/tmp/x") is taken as it is, and a relative path is taken from
// the current directory. Components that exist are found without regard to case, as Windows
// does; the rest are kept as written. Empty (with the last error set) for a path that cannot be
// mapped, such as a network path.
std::string ToHostPath(std::string_view windowsPath);

// Windows path of a host path: "C:\..." inside drive_c, "Z:\..." elsewhere.
std::string ToWindowsPath(std::string_view hostPath);

// Full Windows path of the running program.
std::string GetModuleFileName();

// The current directory, as a Windows path.
bool SetCurrentDirectory(std::string_view windowsPath);
std::string GetCurrentDirectory();

// Whether the character separates path components in a Windows path.
inline bool IsPathSeparator(char c) {
    return c == '\\' || c == '/';
}

// Whether a program or library name names its folder (a separator or a drive), so that it is
// not looked up in the search folders.
inline bool HasFolder(std::string_view path) {
    return path.find_first_of("\\/") != std::string_view::npos ||
           (path.size() >= 2 && path[1] == ':');
}

// Whether a Windows path starts at a drive's root ("C:\..." or "c:/..."): a letter, a colon
// and a separator, either of the two that Windows takes.
inline bool IsDrivePath(std::string_view path) {
    return path.size() >= 3 &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':' && IsPathSeparator(path[2]);
}

// The folder part of a Windows path, without its backslash; empty when it has none.
inline std::string FolderOf(const std::string& windowsPath) {
    const auto slash = windowsPath.find_last_of('\\');
    return slash == std::string::npos ? std::string() : windowsPath.substr(0, slash);
}

}  // namespace platform
