// Which module (program or library) holds a piece of code, and how a program ends when it
// means to be seen as crashed.
#pragma once

#include <string>

namespace platform {

// The Windows path of the program or library that holds the address, as GetModuleFileName
// gives it for that module's handle: a library finds its own file with the address of one of
// its functions. Empty when no loaded module holds it.
std::string GetModuleFileNameOf(const void* address);

// Ends the process abnormally, as a crash ends it (its parent and the service manager see an
// abnormal end), without leaving a core file behind in its working folder.
[[noreturn]] void CrashWithoutCoreFile();

}  // namespace platform
