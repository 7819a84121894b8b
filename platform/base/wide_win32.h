// UTF-8, the program's text, to and from the UTF-16 of the Win32 API's wide functions.
// Win32 side only: the layer's Win32 files call the wide functions with it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// What is not UTF-8 (or not UTF-16) comes out as U+FFFD, the replacement character.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

}  // namespace platform
