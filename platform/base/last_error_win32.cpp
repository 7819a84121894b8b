// The thread's last error is Windows' own, and its texts come from the system's message table.
#include "platform/base/windows_win32.h"

#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/base/wide_win32.h"

namespace platform {
namespace {

// The system's text of a code in the default language, or empty when it has none.
std::string MessageOf(std::uint32_t code) {
    wchar_t buffer[512];
    const DWORD chars =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       buffer, sizeof buffer / sizeof buffer[0], nullptr);
    return chars == 0 ? std::string() : TrimBlanks(WideToUtf8(std::wstring_view(buffer, chars)));
}

}  // namespace

std::uint32_t GetLastError() {
    return ::GetLastError();
}

void SetLastError(std::uint32_t code) {
    ::SetLastError(code);
}

std::string SystemErrorText(std::uint32_t code) {
    std::string text = MessageOf(code);
    // HRESULT_FROM_WIN32: a COM entry point's failure that is really a Windows error.
    constexpr std::uint32_t kWin32Facility = 0x80070000;
    if (text.empty() && (code & 0xFFFF0000u) == kWin32Facility) {
        text = MessageOf(code & 0xFFFFu);
    }
    if (text.empty()) {
        return "Unknown error " + std::to_string(code) + ".";
    }
    return text;
}

std::string SystemErrorText() {
    // Read first: building the text may change the last error.
    return SystemErrorText(GetLastError());
}

}  // namespace platform
