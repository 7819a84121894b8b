// The links of the system root that give each COM port its device.
// Linux only: Windows provides its COM ports itself.
#include "platform/serial/com_ports.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

#include "platform/base/last_error.h"
#include "platform/base/sysroot.h"

namespace platform {
namespace {

std::string DosDevicesDir() {
    return SysrootDir() + "/dosdevices";
}

}  // namespace

std::string ComLinkPath(int port) {
    // Does no range check; port 3 gives <root>/dosdevices/com3.
    return DosDevicesDir() + "/com" + std::to_string(port);
}

bool MapComPort(int port, const std::string& device) {
    if (port < kFirstComPort || port > kLastComPort || device.empty()) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (!EnsureSysroot()) {
        return false;
    }
    std::error_code ec;
    // A relative device path is resolved against the current directory, so the link does not
    // depend on where it is later read from.
    const std::string target = std::filesystem::absolute(device, ec).lexically_normal().string();
    if (ec) {
        SetLastError(kErrorBadPathName);
        return false;
    }
    // A new link beside the old one, renamed over it, so the port never lacks a link midway.
    const std::string link = ComLinkPath(port);
    // The process id keeps two processes mapping the same port from sharing one temporary name;
    // the unlink clears a leftover of that name.
    const std::string fresh = link + ".new" + std::to_string(getpid());
    ::unlink(fresh.c_str());
    // symlink does not check the target, so a link to a device that does not exist yet is
    // accepted.
    if (::symlink(target.c_str(), fresh.c_str()) != 0) {
        SetLastErrorFromErrno(errno, fresh);
        return false;
    }
    // rename replaces any existing link of the port in one step; on failure the temporary link is
    // removed.
    if (::rename(fresh.c_str(), link.c_str()) != 0) {
        SetLastErrorFromErrno(errno, link);
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

bool UnmapComPort(int port) {
    if (port < kFirstComPort || port > kLastComPort) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    const std::string link = ComLinkPath(port);
    struct stat st {};
    // lstat, not stat, so a link whose device has gone still counts and can be removed.
    if (lstat(link.c_str(), &st) != 0) {
        SetLastError(kErrorFileNotFound);
        return false;
    }
    if (::unlink(link.c_str()) != 0) {
        SetLastErrorFromErrno(errno, link);
        return false;
    }
    return true;
}

std::vector<ComPortLink> ListComPorts() {
    std::vector<ComPortLink> ports;
    const std::string folder = DosDevicesDir();
    // closedir runs on every return.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) {
        return ports;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        // Only the lower-case names are the layer's links.
        const int port = name.rfind("com", 0) == 0 ? ComPortNumber(name) : 0;
        if (port == 0) {
            continue;
        }
        const std::string link = folder + "/" + name;
        char target[4096];
        // readlink writes no terminating zero, so length bounds the string; an entry that is not a
        // link fails here and is skipped.
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length < 0) {
            continue;
        }
        struct stat st {};
        // stat follows the link, so present is false when its target is missing.
        ports.push_back({port, std::string(target, static_cast<std::size_t>(length)),
                         stat(link.c_str(), &st) == 0});
    }
    // readdir gives no order, hence the sort by port.
    std::sort(ports.begin(), ports.end(),
              [](const ComPortLink& a, const ComPortLink& b) { return a.port < b.port; });
    return ports;
}

}  // namespace platform
