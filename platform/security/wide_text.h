// Wide strings at the credential interfaces, to and from the UTF-8 of the rest of the program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/security/secure_buffer.h"

namespace platform {

// Appends the UTF-8 form of wide text (characters that are no Unicode scalar value become
// U+FFFD) to a secret's bytes or to a string.
void AppendUtf8(std::wstring_view text, SecureBytes& out);
std::string ToUtf8(std::wstring_view text);

// Copies UTF-8 text into a wide buffer of the given size with its terminating zero (a byte
// sequence that is not UTF-8 gives U+FFFD). False, with the buffer emptied, when it does not
// fit.
bool CopyUtf8ToWide(std::string_view text, wchar_t* out, std::size_t outChars);

}  // namespace platform
