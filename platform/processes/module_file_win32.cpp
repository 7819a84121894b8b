// Modules found by address with GetModuleHandleExW; a crash that ends the process at once.
#include "platform/base/windows_win32.h"

#include <vector>

#include "platform/base/wide_win32.h"
#include "platform/processes/module_file.h"

namespace platform {

std::string GetModuleFileNameOf(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module)) {
        return {};
    }
    // The path may be longer than MAX_PATH: the buffer grows until the name fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD chars =
            GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (chars == 0) {
            return {};
        }
        if (chars < buffer.size()) {
            return WideToUtf8(std::wstring_view(buffer.data(), chars));
        }
        buffer.resize(buffer.size() * 2);
    }
}

void CrashWithoutCoreFile() {
    // Ended by itself with 3, the code abort() leaves: at once, with no handler, no error
    // reporting dialog that would hold an unattended process, and no dump anywhere. The service
    // control manager sees a process that ended without reporting itself stopped, as a crash.
    for (;;) {
        TerminateProcess(GetCurrentProcess(), 3);
    }
}

}  // namespace platform
