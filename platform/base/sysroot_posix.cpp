// Location, creation and first population of the system root.
// Linux only: Windows is its own system root.
#include "platform/base/sysroot.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "platform/base/last_error.h"

namespace platform {
namespace {

std::mutex rootMutex;
std::string chosenRoot;
bool populated = false;

constexpr const char* kTempFolder = "drive_c/Windows/Temp";

// Folders every system root has, as Windows names them.
constexpr const char* kFolders[] = {
    "drive_c",
    "drive_c/Windows",
    "drive_c/Windows/System32",
    kTempFolder,
    "drive_c/Program Files",
    "drive_c/Program Files/Common Files",
    "drive_c/ProgramData",
    "drive_c/ProgramData/Microsoft",
    "drive_c/ProgramData/Microsoft/Windows",
    "drive_c/ProgramData/Microsoft/Windows/Start Menu",
    "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs",
    "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Startup",
    "drive_c/Users",
    "drive_c/Users/Public",
    "drive_c/Users/Public/Desktop",
    "dosdevices",
    "locks",
};

std::string DefaultRoot() {
    if (const char* env = std::getenv("MARNOCK_SYSROOT"); env != nullptr && *env != '\0') {
        return env;
    }
    if (geteuid() == 0) {
        return "/var/lib/marnock/sysroot";
    }
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
        return std::string(xdg) + "/marnock/sysroot";
    }
    std::string home;
    if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
        home = env;
    } else if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_dir != nullptr) {
        home = pw->pw_dir;
    } else {
        home = "/tmp";
    }
    return home + "/.local/share/marnock/sysroot";
}

// Makes the folder and its parents; the folder itself gets the mode given, its parents 0755.
bool MakeDirs(const std::string& path, std::string* error, mode_t mode = 0755) {
    std::string partial;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        const std::size_t next = path.find('/', pos);
        const std::size_t end = next == std::string::npos ? path.size() : next;
        partial = path.substr(0, end);
        pos = end + 1;
        if (partial.empty()) {
            continue;
        }
        if (mkdir(partial.c_str(), end == path.size() ? mode : 0755) != 0 && errno != EEXIST) {
            const int err = errno;
            SetLastErrorFromErrno(err);
            if (error != nullptr) {
                *error = "cannot create the folder \"" + partial + "\": " + std::strerror(err);
            }
            return false;
        }
        struct stat st {};
        if (stat(partial.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            SetLastError(kErrorPathNotFound);
            if (error != nullptr) {
                *error = "\"" + partial + "\" exists but is not a folder";
            }
            return false;
        }
    }
    return true;
}

bool MakeLink(const std::string& target, const std::string& link, std::string* error) {
    if (symlink(target.c_str(), link.c_str()) == 0 || errno == EEXIST) {
        return true;
    }
    const int err = errno;
    SetLastErrorFromErrno(err);
    if (error != nullptr) {
        *error = "cannot create the link \"" + link + "\": " + std::strerror(err);
    }
    return false;
}

bool Populate(const std::string& root, std::string* error) {
    if (!MakeDirs(root, error)) {
        return false;
    }
    // The temporary folder holds installation logs and downloads: its owner's only, as
    // Windows keeps it, from the moment it exists, so that no run ever has to change it (a run
    // that fails would otherwise leave the root other than it found it).
    const std::string temp = root + "/" + kTempFolder;
    for (const char* folder : kFolders) {
        if (!MakeDirs(root + "/" + folder, error,
                      std::string_view(folder) == kTempFolder ? 0700 : 0755)) {
            return false;
        }
    }
    // A root made before keeps nothing more open than that either. A root shared with another
    // owner keeps the mode that owner gave it.
    struct stat st {};
    if (stat(temp.c_str(), &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) != 0) {
        chmod(temp.c_str(), 0700);
    }
    return MakeLink("../drive_c", root + "/dosdevices/c:", error) &&
           MakeLink("/", root + "/dosdevices/z:", error);
}

// The root as an absolute path: a relative one is taken from the current folder now, once,
// since the engine later changes to the program's folder.
std::string Absolute(std::string root) {
    if (!root.empty() && root.front() != '/') {
        std::error_code ignored;
        root = std::filesystem::absolute(root, ignored).lexically_normal().string();
    }
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    return root;
}

}  // namespace

std::string SysrootDir() {
    std::lock_guard lock(rootMutex);
    if (chosenRoot.empty()) {
        chosenRoot = Absolute(DefaultRoot());
    }
    return chosenRoot;
}

void UseSysroot(const std::string& dir) {
    std::lock_guard lock(rootMutex);
    chosenRoot = Absolute(dir);
    populated = false;
}

bool EnsureSysroot(std::string* error) {
    const std::string root = SysrootDir();
    std::lock_guard lock(rootMutex);
    if (populated) {
        return true;
    }
    if (!Populate(root, error)) {
        return false;
    }
    populated = true;
    return true;
}

std::string DriveHostPath(char driveLetter) {
    const char letter = static_cast<char>(driveLetter | 0x20);
    const std::string link = SysrootDir() + "/dosdevices/" + letter + ":";
    char target[4096];
    const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
    if (len <= 0) {
        return {};
    }
    target[len] = '\0';
    std::filesystem::path resolved(target);
    if (!resolved.is_absolute()) {
        resolved = std::filesystem::path(SysrootDir()) / "dosdevices" / resolved;
    }
    std::string host = resolved.lexically_normal().string();
    while (host.size() > 1 && host.back() == '/') {
        host.pop_back();
    }
    return host;
}

namespace {

// The owner of the root folder; false when it cannot be read.
bool RootOwner(uid_t* uid, gid_t* gid) {
    struct stat st {};
    if (stat(SysrootDir().c_str(), &st) != 0) {
        return false;
    }
    *uid = st.st_uid;
    *gid = st.st_gid;
    return true;
}

std::string AccountName(uid_t uid) {
    const passwd* pw = getpwuid(uid);
    const std::string number = "account " + std::to_string(uid);
    return pw != nullptr && pw->pw_name != nullptr ? number + " (" + pw->pw_name + ")" : number;
}

}  // namespace

std::string SysrootOwnerIfAnother() {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!RootOwner(&uid, &gid) || uid == geteuid()) {
        return {};
    }
    return AccountName(uid);
}

bool ActAsSysrootOwner(std::string* error) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (geteuid() != 0 || !RootOwner(&uid, &gid) || uid == 0) {
        return true;
    }
    // The groups first, while the rights to change them last. An account the system does not
    // know keeps none beside the root's group.
    const passwd* pw = getpwuid(uid);
    const bool groups = pw != nullptr && pw->pw_name != nullptr ? initgroups(pw->pw_name, gid) == 0
                                                                : setgroups(0, nullptr) == 0;
    if (!groups || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
        const int err = errno;
        if (error != nullptr) {
            *error = "cannot act as " + AccountName(uid) + ", the owner of \"" + SysrootDir() +
                     "\": " + std::strerror(err);
        }
        return false;
    }
    return true;
}

}  // namespace platform
