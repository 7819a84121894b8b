// Paths on Windows: a Windows path is the machine's own path, and the program's path and the
// current directory come from Windows.
#include "platform/base/windows_win32.h"

#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/base/wide_win32.h"

namespace platform {

std::string ToHostPath(std::string_view windowsPath) {
    if (windowsPath.empty()) {
        SetLastError(kErrorPathNotFound);
    }
    return std::string(windowsPath);
}

std::string ToWindowsPath(std::string_view hostPath) {
    return std::string(hostPath);
}

std::string GetModuleFileName() {
    // The path may be longer than MAX_PATH: the buffer grows until the name fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD chars =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (chars == 0) {
            return {};
        }
        if (chars < buffer.size()) {
            return WideToUtf8(std::wstring_view(buffer.data(), chars));
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool SetCurrentDirectory(std::string_view windowsPath) {
    return SetCurrentDirectoryW(Utf8ToWide(windowsPath).c_str()) != 0;
}

std::string GetCurrentDirectory() {
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) {
        return {};
    }
    std::wstring buffer(needed, L'\0');
    const DWORD chars = GetCurrentDirectoryW(needed, buffer.data());
    buffer.resize(chars < needed ? chars : 0);
    return WideToUtf8(buffer);
}

}  // namespace platform
