// The Windows folder and the temporary folder of the system root.
// Linux only: Windows provides this itself.
#include "platform/base/system_folders.h"

namespace platform {

std::string GetWindowsDirectory() {
    return "C:\\Windows";
}

std::string GetTempPath() {
    return "C:\\Windows\\Temp\\";
}

}  // namespace platform
