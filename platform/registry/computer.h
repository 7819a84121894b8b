// Facts about the machine: its name and the Windows version it reports.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The machine's host name as the system knows it (without a domain unless the system adds
// one); empty when it cannot be read.
std::string GetHostName();

// The machine's fully qualified DNS name; empty when it cannot be read.
std::string GetComputerNameDnsFullyQualified();

struct OsVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
    std::uint32_t platformId = 0;  // 2 is the NT platform
};

constexpr std::uint32_t kPlatformNt = 2;

// The Windows version the system root reports, read from its registry: the key
// HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion with CurrentMajorVersionNumber,
// CurrentMinorVersionNumber and CurrentBuildNumber; 10.0.19045 on the NT platform where they
// are missing.
OsVersion GetOsVersion();

}  // namespace platform
