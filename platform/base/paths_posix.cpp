// Mapping between the program's Windows paths and the host's paths.
// Linux only: Windows paths are the machine's own there.
#include "platform/base/paths.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/sysroot.h"

namespace platform {
namespace {

// Falls back to the host root when the current directory cannot be read, so callers never get an
// empty base.
std::string HostCwd() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string("/") : cwd.string();
}

std::string Join(const std::string& base, const std::string& name) {
    // Avoids a doubled slash when base already ends in one: Join("/", "tmp") gives "/tmp", not
    // "//tmp".
    if (!base.empty() && base.back() == '/') {
        return base + name;
    }
    return base + "/" + name;
}

bool Exists(const std::string& hostPath) {
    struct stat st {};
    // lstat, so a dangling link still counts as existing and keeps its spelling instead of being
    // searched for by case.
    return lstat(hostPath.c_str(), &st) == 0;
}

// The entry of the folder whose name matches without regard to case; empty when none does.
std::string FindEntryIgnoringCase(const std::string& folder, const std::string& name) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) {
        return {};
    }
    while (const dirent* entry = readdir(dir.get())) {
        // When several entries differ only in case, the first one in directory order wins.
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            return entry->d_name;
        }
    }
    return {};
}

std::string WithoutTrailingSlash(std::string path) {
    // A lone "/" is kept: "/a//" becomes "/a" and "/" stays "/".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Both spellings of drive C's folder: as the link names it and with every link resolved, since
// a host path handed to us may be either.
std::vector<std::string> DriveCForms() {
    std::vector<std::string> forms;
    const std::string lexical = DriveHostPath('c');
    // Without a drive C link there are no forms, and ToWindowsPath maps every path to Z:.
    if (lexical.empty()) {
        return forms;
    }
    forms.push_back(lexical);
    char resolved[PATH_MAX];
    // Added only when it differs, so a root whose path holds no links yields one form.
    if (realpath(lexical.c_str(), resolved) != nullptr && lexical != resolved) {
        forms.emplace_back(resolved);
    }
    return forms;
}

}  // namespace

std::string ToHostPath(std::string_view windowsPath) {
    if (windowsPath.empty()) {
        SetLastError(kErrorPathNotFound);
        return {};
    }
    // A single leading slash is a host absolute path; "//x" or "/\x" goes on to the network path
    // check below.
    if (windowsPath.front() == '/' &&
        !(windowsPath.size() > 1 && IsPathSeparator(windowsPath[1]))) {
        return std::string(windowsPath);
    }
    std::string base;
    std::string_view rest = windowsPath;
    if (rest.size() >= 2 && IsPathSeparator(rest[0]) && IsPathSeparator(rest[1])) {
        // Network shares and device names have no place in the system root.
        SetLastError(kErrorBadNetPath);
        return {};
    }
    if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
        EnsureSysroot();
        // DriveHostPath folds the letter to lower case, so "C:" and "c:" agree. "C:foo" is then
        // taken from the drive's root, since only the two characters are removed.
        base = DriveHostPath(rest[0]);
        if (base.empty()) {
            SetLastError(kErrorInvalidDrive);
            return {};
        }
        rest.remove_prefix(2);
    } else if (IsPathSeparator(rest.front())) {
        // A rooted path without a drive lies on the drive of the current directory.
        const std::string cwd = GetCurrentDirectory();
        EnsureSysroot();
        // The current directory's Windows form starts with its drive letter, C or Z; an empty one
        // falls back to Z.
        base = DriveHostPath(cwd.empty() ? 'z' : cwd.front());
    } else {
        base = HostCwd();
    }

    std::vector<std::string> components;
    std::size_t pos = 0;
    // Splits on either separator. Empty and "." components drop out, and ".." removes the one
    // before it but never climbs above base: "C:\a\..\..\b" gives drive_c/b.
    while (pos < rest.size()) {
        std::size_t end = pos;
        while (end < rest.size() && !IsPathSeparator(rest[end])) {
            ++end;
        }
        std::string component(rest.substr(pos, end - pos));
        pos = end + 1;
        if (component.empty() || component == ".") {
            continue;
        }
        if (component == "..") {
            if (!components.empty()) {
                components.pop_back();
            }
            continue;
        }
        components.push_back(std::move(component));
    }

    std::string host = base;
    bool lookingUp = true;
    for (const auto& component : components) {
        std::string name = component;
        if (lookingUp) {
            // The exact spelling is tried first; the folder is scanned only when it is missing.
            // "C:\windows\system32" thus finds drive_c/Windows/System32.
            if (!Exists(Join(host, component))) {
                std::string found = FindEntryIgnoringCase(host, component);
                if (found.empty()) {
                    // Nothing below a missing component can exist.
                    lookingUp = false;
                } else {
                    name = std::move(found);
                }
            }
        }
        host = Join(host, name);
    }
    // The result need not exist, so a file about to be created still maps.
    return host;
}

std::string ToWindowsPath(std::string_view hostPath) {
    std::filesystem::path path(hostPath);
    if (!path.is_absolute()) {
        path = std::filesystem::path(HostCwd()) / path;
    }
    // Normalization is lexical: ".." is removed without following links.
    const std::string host = WithoutTrailingSlash(path.lexically_normal().string());
    std::string rest;
    std::string drive = "Z:";
    rest = host;
    for (const auto& driveC : DriveCForms()) {
        if (host == driveC) {
            return "C:\\";
        }
        // A match needs the whole prefix followed by "/", so a sibling folder such as drive_cx
        // stays on Z:.
        if (host.size() > driveC.size() && host.compare(0, driveC.size(), driveC) == 0 &&
            host[driveC.size()] == '/') {
            drive = "C:";
            rest = host.substr(driveC.size());
            break;
        }
    }
    for (char& c : rest) {
        if (c == '/') {
            c = '\\';
        }
    }
    // Z: keeps the full host path: "/tmp/x" gives "Z:\tmp\x".
    return drive + rest;
}

std::string GetModuleFileName() {
    char buffer[PATH_MAX];
    // One byte is left for the terminator, which readlink does not write.
    const ssize_t len = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (len <= 0) {
        SetLastErrorFromErrno(errno);
        return {};
    }
    buffer[len] = '\0';
    return ToWindowsPath(buffer);
}

bool SetCurrentDirectory(std::string_view windowsPath) {
    const std::string host = ToHostPath(windowsPath);
    // ToHostPath has already set the last error.
    if (host.empty()) {
        return false;
    }
    if (chdir(host.c_str()) != 0) {
        SetLastErrorFromErrno(errno, host);
        return false;
    }
    return true;
}

std::string GetCurrentDirectory() {
    // Built from the host directory on each call, so it always starts with C: or Z:.
    return ToWindowsPath(HostCwd());
}

}  // namespace platform
