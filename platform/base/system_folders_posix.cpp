// The Windows folder and the temporary folder of the system root, and the root itself as the
// folder of what outlasts the program's runs.
// Linux only: Windows provides this itself.
#include "platform/base/system_folders.h"

#include "platform/base/sysroot.h"

namespace platform {

std::string GetWindowsDirectory() {
    return "C:\\Windows";
}

std::string GetTempPath() {
    return "C:\\Windows\\Temp\\";
}

std::string GetProgramStateFolder() {
    // The root is there from the layer's first use; the state lies beside its drives, out of
    // reach of the Windows paths a configuration names.
    return SysrootDir();
}

std::string GetProgramStateOwnerIfAnother() {
    return SysrootOwnerIfAnother();
}

}  // namespace platform
