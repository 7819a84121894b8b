// Libraries loaded with LoadLibraryW, without the system's error boxes for a file that is no
// library.
#include "platform/base/windows_win32.h"

#include "platform/base/last_error.h"
#include "platform/base/wide_win32.h"
#include "platform/processes/library.h"

namespace platform {

bool Library::Load(std::string_view path) {
    Free();
    // A setup program runs unattended: a bad image is a result, not a message box.
    DWORD previousMode = 0;
    const bool quiet =
        SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode) != 0;
    const HMODULE module = LoadLibraryW(Utf8ToWide(path).c_str());
    const DWORD error = ::GetLastError();
    if (quiet) {
        SetThreadErrorMode(previousMode, nullptr);
    }
    if (module == nullptr) {
        SetLastError(error);
        return false;
    }
    handle_ = module;
    SetLastError(kErrorSuccess);
    return true;
}

void* Library::GetProcAddress(std::string_view name) const {
    if (handle_ == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
    }
    return reinterpret_cast<void*>(
        ::GetProcAddress(static_cast<HMODULE>(handle_), std::string(name).c_str()));
}

void Library::Free() {
    if (handle_ != nullptr) {
        FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = nullptr;
    }
}

}  // namespace platform
