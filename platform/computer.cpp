// The machine's name and reported Windows version.
#include "platform/computer.h"

#include <sys/utsname.h>
#include <unistd.h>
#include <cstring>

namespace platform {

std::string GetComputerNameDnsFullyQualified() {
    utsname names{};
    // If uname fails, the name is empty.
    if (uname(&names) != 0) {
        return {};
    }
    std::string name = names.nodename;
    const std::string domain = names.domainname;
    // Appends the domain only when the host name has no dot and a domain is set; Linux reports
    // "(none)" when none is set. For example, host build1 with domain lab gives build1.lab.
    if (!name.empty() && name.find('.') == std::string::npos && !domain.empty() &&
        domain != "(none)") {
        name += "." + domain;
    }
    return name;
}

OsVersion GetOsVersion() {
    OsVersion version;
    // These are fixed values; the running system is not queried.
    version.major = 10;
    version.minor = 0;
    version.build = 19045;
    version.platformId = kPlatformNt;
    return version;
}

}  // namespace platform
