// ShellExecute through the shell's own ShellExecuteEx.
#include "platform/base/windows_win32.h"
// shellapi.h needs windows.h before it, and names ShellExecuteW "ShellExecute".
#include <shellapi.h>
#undef ShellExecute

#include <string>

#include "platform/base/wide_win32.h"
#include "platform/shell/shell_execute.h"

namespace platform {
namespace {

// Any value above 32 means success.
constexpr std::uintptr_t kStarted = 42;

std::uintptr_t FromLastError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            return kSeErrFileNotFound;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return kSeErrPathNotFound;
        case ERROR_ACCESS_DENIED:
            return kSeErrAccessDenied;
        case ERROR_BAD_EXE_FORMAT:
            return kSeErrBadFormat;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return kSeErrOutOfMemory;
        default:
            return kSeErrNoAssociation;
    }
}

}  // namespace

std::uintptr_t ShellExecute(std::string_view verb, std::string_view file,
                            std::string_view parameters, std::string_view directory,
                            int showCommand) {
    const std::wstring wideVerb = Utf8ToWide(verb);
    const std::wstring wideFile = Utf8ToWide(file);
    const std::wstring wideParameters = Utf8ToWide(parameters);
    const std::wstring wideDirectory = Utf8ToWide(directory);

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // No message box of the shell's own on failure: the caller reports it. The call returns once
    // the program has been started, not when it ends.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = wideVerb.empty() ? nullptr : wideVerb.c_str();
    info.lpFile = wideFile.c_str();
    info.lpParameters = wideParameters.empty() ? nullptr : wideParameters.c_str();
    info.lpDirectory = wideDirectory.empty() ? nullptr : wideDirectory.c_str();
    info.nShow = showCommand;
    if (ShellExecuteExW(&info)) {
        const auto instance = reinterpret_cast<std::uintptr_t>(info.hInstApp);
        return instance > 32 ? instance : kStarted;
    }
    const DWORD error = GetLastError();
    const auto code = reinterpret_cast<std::uintptr_t>(info.hInstApp);
    const std::uintptr_t result = code > 0 && code <= 32 ? code : FromLastError(error);
    // The shell's result and the last error agree, whichever of them the shell filled in.
    ::SetLastError(error != ERROR_SUCCESS ? error : static_cast<DWORD>(result));
    return result;
}

}  // namespace platform
