// COM port names and the links of the system root that give each port its device.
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
#include "platform/base/paths.h"
#include "platform/base/sysroot.h"

namespace platform {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The number after "com" in a link's or device's name; 0 when the rest is not a port number.
int NumberAfterCom(std::string_view name) {
    if (name.size() < 4 || Lower(name[0]) != 'c' || Lower(name[1]) != 'o' ||
        Lower(name[2]) != 'm') {
        return 0;
    }
    const std::string_view digits = name.substr(3);
    // "COM03" is no device name on Windows, and nothing longer than three digits fits.
    if (digits.size() > 3 || digits.front() == '0' ||
        !std::all_of(digits.begin(), digits.end(), IsDigit)) {
        return 0;
    }
    int number = 0;
    for (const char c : digits) {
        number = number * 10 + (c - '0');
    }
    return number <= kLastComPort ? number : 0;
}

std::string DosDevicesDir() {
    return SysrootDir() + "/dosdevices";
}

}  // namespace

int ComPortNumber(std::string_view deviceName) {
    // The device namespace prefix "\\.\" (slashes either way) may come first.
    if (deviceName.size() >= 4 && IsPathSeparator(deviceName[0]) &&
        IsPathSeparator(deviceName[1]) && deviceName[2] == '.' && IsPathSeparator(deviceName[3])) {
        deviceName.remove_prefix(4);
    }
    return NumberAfterCom(deviceName);
}

std::string ComLinkPath(int port) {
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
    const std::string target = std::filesystem::absolute(device, ec).lexically_normal().string();
    if (ec) {
        SetLastError(kErrorBadPathName);
        return false;
    }
    // A new link beside the old one, renamed over it, so the port never lacks a link midway.
    const std::string link = ComLinkPath(port);
    const std::string fresh = link + ".new" + std::to_string(getpid());
    ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) != 0) {
        SetLastErrorFromErrno(errno, fresh);
        return false;
    }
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
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) {
        return ports;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        // Only the lower-case names are the layer's links.
        const int port = name.rfind("com", 0) == 0 ? NumberAfterCom(name) : 0;
        if (port == 0) {
            continue;
        }
        const std::string link = folder + "/" + name;
        char target[4096];
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length < 0) {
            continue;
        }
        struct stat st {};
        ports.push_back({port, std::string(target, static_cast<std::size_t>(length)),
                         stat(link.c_str(), &st) == 0});
    }
    std::sort(ports.begin(), ports.end(),
              [](const ComPortLink& a, const ComPortLink& b) { return a.port < b.port; });
    return ports;
}

}  // namespace platform
