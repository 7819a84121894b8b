// The Windows folder, the temporary folder, and the folder of what outlasts the program's runs.
#pragma once

#include <string>

namespace platform {

// The Windows folder, also when the shell could not give it.
std::string GetWindowsDirectory();

// The temporary folder, with its trailing backslash.
std::string GetTempPath();

// The folder where the program keeps what outlasts its runs (the journals of the runs that change
// the machine), made when it is missing; nothing a product installs lies there. On Linux the
// system root itself, a host path beside the root's drives; on Windows the setup's folder of the
// common application data folder (%ProgramData%\Brenmoor\Setup), owned by the owner this
// process gives what it makes (an administrator's: the Administrators group) and changed by
// SYSTEM and the Administrators alone, whoever made it first. Empty when it cannot be had.
std::string GetProgramStateFolder();

// The account that owns that folder when it is another than the one this program runs as, empty
// when it is this account's own: what another account left there is not acted on with this
// program's rights. On Windows the folder is the machine's, kept by its administrators: empty.
std::string GetProgramStateOwnerIfAnother();

}  // namespace platform
