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

// The text without the blanks (space, tab, line breaks) at either end.
inline std::string TrimBlanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

// Replaces every occurrence of what by with, left to right, never rescanning inserted text.
inline void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    std::size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
}

}  // namespace platform
