// UTF-8 to and from wide text for the credential interfaces.
#include "platform/security/wide_text.h"

namespace platform {
namespace {

// Both directions put U+FFFD in place of any code point that is not a Unicode scalar value.
constexpr char32_t kReplacement = 0xFFFD;

// Wide text is UTF-32 on Linux and UTF-16 on Windows, where a character beyond the first plane
// is a pair of surrogates.
constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

bool IsHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Writes each code point as one to four bytes, chosen by its range; for example U+20AC is below
// 0x10000, so it becomes 0xE2 0x82 0xAC.
template <typename Sink>
void EncodeUtf8(std::wstring_view text, Sink&& put) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = static_cast<char32_t>(text[i]);
        if (kWideIsUtf16) {
            // Masking keeps only the 16-bit unit, so a signed wchar_t cannot widen into a huge
            // value.
            c &= 0xFFFF;
            // A surrogate pair is joined only when the high half is directly followed by a low
            // half; a lone half falls through to the replacement below.
            if (IsHighSurrogate(c) && i + 1 < text.size() &&
                IsLowSurrogate(static_cast<char32_t>(text[i + 1]) & 0xFFFF)) {
                const char32_t low = static_cast<char32_t>(text[++i]) & 0xFFFF;
                // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            }
        }
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            c = kReplacement;
        }
        if (c < 0x80) {
            put(static_cast<char>(c));
        } else if (c < 0x800) {
            put(static_cast<char>(0xC0 | (c >> 6)));
            put(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            put(static_cast<char>(0xE0 | (c >> 12)));
            put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            put(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            put(static_cast<char>(0xF0 | (c >> 18)));
            put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            put(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
}

}  // namespace

void AppendUtf8(std::wstring_view text, SecureBytes& out) {
    // Bytes go straight into the secret's buffer, with no std::string in between.
    EncodeUtf8(text, [&out](char c) { out.Push(c); });
}

std::string ToUtf8(std::wstring_view text) {
    std::string out;
    EncodeUtf8(text, [&out](char c) { out.push_back(c); });
    return out;
}

bool CopyUtf8ToWide(std::string_view text, wchar_t* out, std::size_t outChars) {
    std::size_t length = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte gives the number of continuation bytes, for example 0xE2 gives 2; a stray
        // continuation byte or 0xC0/0xC1 gives -1.
        int extra = byte < 0x80                   ? 0
                    : byte >= 0xF0 && byte < 0xF5 ? 3
                    : byte >= 0xE0                ? 2
                    : byte >= 0xC2 && byte < 0xE0 ? 1
                                                  : -1;
        char32_t c = extra == 0   ? byte
                     : extra == 1 ? byte & 0x1F
                     : extra == 2 ? byte & 0x0F
                                  : byte & 0x07;
        ++i;
        // On a missing or non-continuation byte the loop stops before consuming it, so that byte
        // starts the next sequence.
        for (int k = 0; k < extra; ++k, ++i) {
            if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                extra = -1;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        }
        if (extra < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            c = kReplacement;
        }
        const std::size_t units = kWideIsUtf16 && c > 0xFFFF ? 2 : 1;
        // One unit stays free for the terminating zero: with outChars 4, three BMP characters fit
        // and a fourth fails.
        if (length + units >= outChars) {
            // Clears the whole buffer so no partial copy of the text is left behind.
            SecureZero(out, outChars * sizeof(wchar_t));
            return false;
        }
        if (units == 2) {
            out[length++] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            out[length++] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out[length++] = static_cast<wchar_t>(c);
        }
    }
    // Only empty text reaches here with no room at all, and then not even the terminator fits.
    if (outChars == 0) {
        return false;
    }
    out[length] = L'\0';
    return true;
}

}  // namespace platform
