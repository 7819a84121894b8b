// A zip reader of the tests' own, for the systems that have no independent one at hand: it walks
// the central directory from the end record, checks each entry's local header against it, and
// inflates each entry's data and checks its CRC-32 and sizes with zlib.
//
// Linking: a test that uses this links ZLIB::ZLIB.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct ZipEntry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t size = 0;
    std::uint32_t externalAttributes = 0;
    std::string data;  // inflated
};

namespace zip_entries {

inline std::uint32_t Le(const std::string& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

inline bool Inflate(const std::string& packed, std::size_t size, std::string& out) {
    out.assign(size, '\0');
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return false;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    const bool whole = result == Z_STREAM_END && stream.total_out == size;
    inflateEnd(&stream);
    return whole;
}

}  // namespace zip_entries

// The entries in central-directory order; false with the reason when the archive is not sound.
inline bool ReadZipEntries(const std::string& bytes, std::vector<ZipEntry>& entries,
                           std::string& why) {
    using zip_entries::Le;
    entries.clear();
    // The end record has no comment here, so it is the last 22 bytes.
    if (bytes.size() < 22 || bytes.compare(bytes.size() - 22, 4, "PK\x05\x06") != 0) {
        why = "no end record at the end";
        return false;
    }
    const std::size_t end = bytes.size() - 22;
    const std::uint32_t count = Le(bytes, end + 10, 2);
    const std::uint32_t directorySize = Le(bytes, end + 12, 4);
    std::size_t at = Le(bytes, end + 16, 4);
    if (Le(bytes, end + 8, 2) != count || at + directorySize != end) {
        why = "the end record disagrees with the central directory's place";
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at + 46 > end || bytes.compare(at, 4, "PK\x01\x02") != 0) {
            why = "central header " + std::to_string(i) + " is missing";
            return false;
        }
        ZipEntry entry;
        entry.flags = static_cast<std::uint16_t>(Le(bytes, at + 8, 2));
        entry.method = static_cast<std::uint16_t>(Le(bytes, at + 10, 2));
        entry.dosTime = static_cast<std::uint16_t>(Le(bytes, at + 12, 2));
        entry.dosDate = static_cast<std::uint16_t>(Le(bytes, at + 14, 2));
        entry.crc = Le(bytes, at + 16, 4);
        entry.compressedSize = Le(bytes, at + 20, 4);
        entry.size = Le(bytes, at + 24, 4);
        const std::size_t nameLength = Le(bytes, at + 28, 2);
        const std::size_t extraLength = Le(bytes, at + 30, 2);
        const std::size_t commentLength = Le(bytes, at + 32, 2);
        entry.externalAttributes = Le(bytes, at + 38, 4);
        const std::size_t local = Le(bytes, at + 42, 4);
        entry.name = bytes.substr(at + 46, nameLength);
        at += 46 + nameLength + extraLength + commentLength;

        // The local header names the same entry with the same method and time; its sizes and
        // CRC are there too unless a data descriptor after the data holds them.
        if (local + 30 > end || bytes.compare(local, 4, "PK\x03\x04") != 0 ||
            Le(bytes, local + 8, 2) != entry.method || Le(bytes, local + 10, 2) != entry.dosTime ||
            Le(bytes, local + 12, 2) != entry.dosDate ||
            bytes.substr(local + 30, Le(bytes, local + 26, 2)) != entry.name) {
            why = entry.name + ": the local header disagrees with the central one";
            return false;
        }
        if ((entry.flags & 8) == 0 && (Le(bytes, local + 14, 4) != entry.crc ||
                                       Le(bytes, local + 18, 4) != entry.compressedSize ||
                                       Le(bytes, local + 22, 4) != entry.size)) {
            why = entry.name + ": the local header's sizes or CRC disagree with the central ones";
            return false;
        }
        const std::size_t data = local + 30 + Le(bytes, local + 26, 2) + Le(bytes, local + 28, 2);
        if (data + entry.compressedSize > end) {
            why = entry.name + ": the data runs past the central directory";
            return false;
        }
        const std::string packed = bytes.substr(data, entry.compressedSize);
        if (entry.method == 0) {
            entry.data = packed;
        } else if (entry.method != 8 || !zip_entries::Inflate(packed, entry.size, entry.data)) {
            why = entry.name + ": the data does not inflate to its size";
            return false;
        }
        if (entry.data.size() != entry.size ||
            crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                  static_cast<uInt>(entry.data.size())) != entry.crc) {
            why = entry.name + ": the CRC-32 or the size is wrong";
            return false;
        }
        entries.push_back(entry);
    }
    return true;
}

}  // namespace testing_support
