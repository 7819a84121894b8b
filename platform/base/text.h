// Small text helpers shared by the layer and the Parts.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The text with A-Z turned into a-z; other bytes (UTF-8 included) are left as they are, as
// Windows compares names of keys, files and variables.
inline std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

}  // namespace platform
