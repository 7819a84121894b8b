// The machine's name and reported Windows version.
#include "platform/registry/computer.h"

#include <sys/utsname.h>
#include <unistd.h>
#include <charconv>
#include <cstring>

#include "platform/registry/registry.h"

namespace platform {

std::string GetHostName() {
    char name[256] = {};
    // The zeroed buffer and the size one short of it keep a terminating zero even when a long name
    // is cut short.
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

std::string GetComputerNameDnsFullyQualified() {
    utsname names{};
    if (uname(&names) != 0) {
        return {};
    }
    std::string name = names.nodename;
    const std::string domain = names.domainname;
    // The NIS domain from uname is added only to a bare name, so "build" with domain "lab" gives
    // "build.lab", while "build.lab" or a domain of "(none)" leaves the name as it is.
    if (!name.empty() && name.find('.') == std::string::npos && !domain.empty() &&
        domain != "(none)") {
        name += "." + domain;
    }
    return name;
}

OsVersion GetOsVersion() {
    // Windows 10 22H2 unless the system root's registry says otherwise, so that tests and
    // administrators can make the machine report another version.
    OsVersion version;
    version.major = 10;
    version.minor = 0;
    version.build = 19045;
    version.platformId = kPlatformNt;
    RegKey key;
    if (RegKey::Open(RootKey::kLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                     key) != 0) {
        // No key means the default 10.0.19045 is reported unchanged.
        return version;
    }
    std::uint32_t number = 0;
    if (key.QueryDword("CurrentMajorVersionNumber", number) == 0) {
        version.major = number;
    }
    if (key.QueryDword("CurrentMinorVersionNumber", number) == 0) {
        version.minor = number;
    }
    std::string build;
    // The build number is stored as text; its leading digits are parsed, so "19045" gives 19045,
    // and text without leading digits keeps the default.
    if (key.QueryString("CurrentBuildNumber", build) == 0 &&
        std::from_chars(build.data(), build.data() + build.size(), number).ec == std::errc()) {
        version.build = number;
    }
    return version;
}

}  // namespace platform
