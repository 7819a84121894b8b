// The entries of an uploaded zip archive, read from its central directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace setup_server {

struct ZipEntry {
    std::string name;
    std::uint32_t size = 0;
    std::uint32_t compressedSize = 0;
    std::uint16_t method = 0;  // 0 stored, 8 deflated
};

// The entries in the central directory's order. False (with what is wrong in error) when the
// bytes hold no complete central directory; whatever an uploader sends is read within its
// bounds.
bool ListZipEntries(const std::string& bytes, std::vector<ZipEntry>& entries, std::string& error);

}  // namespace setup_server
