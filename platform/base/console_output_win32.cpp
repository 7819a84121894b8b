// Standard output through WriteFile on the process's standard output handle.
#include "platform/base/windows_win32.h"

#include "platform/base/console_output.h"

namespace platform {

void WriteStandardOutput(std::string_view bytes) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) {
        return;
    }
    // A pipe may take part of a large write: the rest follows until all went or it fails.
    while (!bytes.empty()) {
        const DWORD chunk =
            bytes.size() > 0x10000000u ? 0x10000000u : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(output, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return;
        }
        bytes.remove_prefix(written);
    }
}

}  // namespace platform
