// The system root: the one folder that holds what a Windows machine would hold for the program.
// Linux only: on Windows the machine itself is the root.
#pragma once

#include <string>

namespace platform {

// The folder of the system root in use: the one chosen with UseSysroot, else the environment
// variable MARNOCK_SYSROOT, else /var/lib/marnock/sysroot for root and the user's data folder
// (XDG_DATA_HOME or ~/.local/share, then marnock/sysroot) for anybody else.
std::string SysrootDir();

// Makes later calls use another system root (tools take it from their command line; tests
// give each test its own).
void UseSysroot(const std::string& dir);

// Creates and populates the system root when it is not there yet: its folders, the drive links
// and the special folders. Safe to call again and from several processes at once. On failure
// the error names the folder and the reason.
bool EnsureSysroot(std::string* error = nullptr);

// The account that owns the system root when it is another than the one this program runs as;
// empty when the root is this account's own, or is not there yet. Root acting on such a root
// must not do what that account wrote there (journals, pending renames, services) with root's
// rights.
std::string SysrootOwnerIfAnother();

// When this program runs as root on a system root that another account owns, makes it act as
// that account for the rest of its life: the account's groups, group and user. True when it
// runs as the root's owner afterwards; false with *error when it could not change.
bool ActAsSysrootOwner(std::string* error);

// Host path of a drive's folder, "c" gives <root>/dosdevices/c: resolved to its target.
std::string DriveHostPath(char driveLetter);

}  // namespace platform
