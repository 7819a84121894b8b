// Builds files in the LZ ("SZDD") format in memory for tests: literal-only LZSS, which is valid.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace testing_support {

// The header (magic, algorithm 'A', the missing last character of the name, the expanded
// length), then groups of a flag byte with every bit set (eight literals follow) and the bytes.
inline std::string BuildSzdd(std::string_view original, char missingChar = '\0') {
    std::string file("SZDD\x88\xF0\x27\x33", 8);
    file.push_back('A');
    file.push_back(missingChar);
    const auto length = static_cast<std::uint32_t>(original.size());
    for (int i = 0; i < 4; ++i) {
        file.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    }
    for (std::size_t i = 0; i < original.size(); i += 8) {
        file.push_back('\xFF');
        file.append(original.substr(i, 8));
    }
    return file;
}

}  // namespace testing_support
