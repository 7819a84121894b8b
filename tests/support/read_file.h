// The whole content of a file, for the tests on both systems.
#pragma once

#include <fstream>
#include <string>

namespace testing_support {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    char buffer[1 << 16];
    // Block reads: a character at a time takes seconds for the programs a product copies.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return bytes;
}

}  // namespace testing_support
