// Reading an archive's end record and central directory, every offset checked against the size.
#include "tools/setup-server/zip_listing.h"

namespace setup_server {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kMaxComment = 0xFFFF;

// Zip fields are little-endian, so the byte at at is the low byte. Callers must keep at + 1 (at +
// 3 for Get32) inside b.
std::uint16_t Get16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t Get32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(Get16(b, at)) | static_cast<std::uint32_t>(Get16(b, at + 2))
                                                          << 16;
}

}  // namespace

bool ListZipEntries(const std::string& bytes, std::vector<ZipEntry>& entries, std::string& error) {
    entries.clear();
    if (bytes.size() < kEndSize) {
        error = "too short for a zip archive";
        return false;
    }
    // The end record is the last thing in the archive, followed only by its comment.
    std::size_t end = std::string::npos;
    const std::size_t lowest =
        bytes.size() > kEndSize + kMaxComment ? bytes.size() - kEndSize - kMaxComment : 0;
    // Scans backward from the last place a 22-byte record fits, down to lowest inclusive, so the
    // record nearest the end is tried first. Example: a 100-byte archive gives lowest 0, and at
    // runs 78, 77, … 0.
    for (std::size_t at = bytes.size() - kEndSize + 1; at-- > lowest;) {
        if (Get32(bytes, at) == kEndSignature &&
            at + kEndSize + Get16(bytes, at + 20) == bytes.size()) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos) {
        error = "no end of central directory record";
        return false;
    }
    // The record's total entry count is at offset 10, the directory's size at 12 and its start at
    // 16.
    const std::size_t count = Get16(bytes, end + 10);
    const std::uint64_t directorySize = Get32(bytes, end + 12);
    const std::uint64_t directoryAt = Get32(bytes, end + 16);
    // The sum is taken in 64 bits, so two 32-bit values cannot wrap around. The directory must end
    // at or before the end record.
    if (directoryAt + directorySize > end) {
        error = "the central directory lies outside the archive";
        return false;
    }
    std::size_t at = static_cast<std::size_t>(directoryAt);
    const std::size_t limit = static_cast<std::size_t>(directoryAt + directorySize);
    for (std::size_t i = 0; i < count; ++i) {
        // Each entry's fixed part is checked against limit before any field is read. A count
        // larger than the entries present therefore fails at the first entry that does not fit.
        if (at + kCentralSize > limit || Get32(bytes, at) != kCentralSignature) {
            error = "central directory entry " + std::to_string(i + 1) + " is damaged";
            return false;
        }
        const std::size_t nameLength = Get16(bytes, at + 28);
        const std::size_t extraLength = Get16(bytes, at + 30);
        const std::size_t commentLength = Get16(bytes, at + 32);
        // Example: an entry with a 9-byte name and no extra field or comment spans 46 + 9 = 55
        // bytes, and the next entry starts there.
        const std::size_t next = at + kCentralSize + nameLength + extraLength + commentLength;
        if (next > limit) {
            error = "central directory entry " + std::to_string(i + 1) + " runs past its end";
            return false;
        }
        ZipEntry entry;
        entry.method = Get16(bytes, at + 10);
        entry.compressedSize = Get32(bytes, at + 20);
        entry.size = Get32(bytes, at + 24);
        // Only the name is kept. The extra field and comment are stepped over through next.
        entry.name = bytes.substr(at + kCentralSize, nameLength);
        entries.push_back(std::move(entry));
        at = next;
    }
    return true;
}

}  // namespace setup_server
