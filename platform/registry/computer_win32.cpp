// The machine's name (GetComputerName, GetComputerNameEx) and the Windows version it reports
// (GetVersionEx).
#include "platform/base/windows_win32.h"

#include "platform/base/wide_win32.h"
#include "platform/registry/computer.h"

namespace platform {

std::string GetHostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD chars = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &chars)) {
        return {};
    }
    return WideToUtf8(std::wstring_view(name, chars));
}

std::string GetComputerNameDnsFullyQualified() {
    // At most 511 characters and the terminating zero.
    wchar_t name[512] = {};
    DWORD chars = 512;
    if (!GetComputerNameExW(ComputerNamePhysicalDnsFullyQualified, name, &chars)) {
        return {};
    }
    return WideToUtf8(std::wstring_view(name, chars));
}

OsVersion GetOsVersion() {
    // What GetVersionEx tells depends on the program's manifest: without a Windows 8.1 or 10
    // entry in its supportedOS list a program is told 6.2 (Windows 8).
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    OsVersion version;
    if (!GetVersionExW(&info)) {
        return version;
    }
    version.major = info.dwMajorVersion;
    version.minor = info.dwMinorVersion;
    version.build = info.dwBuildNumber;
    version.platformId = info.dwPlatformId;
    return version;
}

}  // namespace platform
