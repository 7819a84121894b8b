// The Windows folder and the temporary folder of the system root.
#pragma once

#include <string>

namespace platform {

// The Windows folder, also when the shell could not give it.
std::string GetWindowsDirectory();

// The temporary folder, with its trailing backslash.
std::string GetTempPath();

}  // namespace platform
