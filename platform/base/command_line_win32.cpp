// The process's own command line, as Windows keeps it.
#include "platform/base/windows_win32.h"

#include "platform/base/command_line_split.h"
#include "platform/base/wide_win32.h"

namespace platform {

std::string GetCommandLine() {
    return WideToUtf8(GetCommandLineW());
}

}  // namespace platform
