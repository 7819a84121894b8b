// UTF-8 to and from UTF-16 through MultiByteToWideChar and WideCharToMultiByte.
#include "platform/base/wide_win32.h"

#include "platform/base/windows_win32.h"

#include <climits>

namespace platform {

// Returns empty without calling the API for empty input. A length above INT_MAX cannot be passed
// as the API's int count, so it also returns empty.
std::wstring Utf8ToWide(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    // With no buffer, this call only measures. It returns the number of UTF-16 units needed, and
    // because an explicit length is passed, no terminating null is counted.
    const int chars = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (chars <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(chars), L'\0');
    // Fills a string sized by the first call, so the result ends exactly at the last converted
    // unit.
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), chars);
    return wide;
}

std::string WideToUtf8(std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    // Uses the same two steps: measure the UTF-8 byte count, then convert into a string of that
    // size. For example, L"é" measures 2 bytes.
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return {};
    }
    std::string narrow(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), bytes, nullptr, nullptr);
    return narrow;
}

}  // namespace platform
