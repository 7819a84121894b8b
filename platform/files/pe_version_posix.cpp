// Reading VS_FIXEDFILEINFO from a PE file: headers, section table, resource tree, version block.
// Linux only: Windows provides this itself.
#include "platform/files/pe_version.h"

#include <cstring>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/files/file.h"

namespace platform {
namespace {

// Nothing a real file needs comes near these; a file that claims more is not read further.
constexpr std::size_t kMaxOptionalHeader = 4096;
// At 40 bytes an entry, this caps the section table read at 40960 bytes.
constexpr std::uint32_t kMaxSections = 1024;
// Read clamps the data size to this: a resource claiming 0x20000 bytes has only its first 0xFFFF
// bytes read.
constexpr std::size_t kMaxVersionBlock = 0xFFFF;  // its length is a 16-bit field
constexpr std::size_t kFixedFileInfoSize = 52;
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr std::uint32_t kResourceTypeVersion = 16;
constexpr std::uint32_t kVersionResourceName = 1;
// High bit of an entry's offset: when set, the rest is a subdirectory's offset from the resource
// directory's start; when clear, a data entry's offset from there.
constexpr std::uint32_t kSubdirectoryBit = 0x80000000;
constexpr char16_t kVersionKey[] = u"VS_VERSION_INFO";

// Finish turns each outcome into the result and the last error; kReadError keeps the error that
// the failed read set.
enum class Outcome { kFound, kNoVersion, kMalformed, kReadError };

using Bytes = std::vector<std::uint8_t>;

// Little-endian, without bounds checks: the bytes at and after at must lie within b.
std::uint16_t U16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t U32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Where the bytes come from: a file read piece by piece, or memory.
class Source {
public:
    virtual ~Source() = default;
    virtual std::uint64_t Size() const = 0;
    // Exactly n bytes at the offset; false when they are not all there.
    virtual bool ReadAt(std::uint64_t offset, std::size_t n, Bytes& out) = 0;
};

class MemorySource final : public Source {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    bool ReadAt(std::uint64_t offset, std::size_t n, Bytes& out) override {
        // Comparing n with the room left after offset, rather than offset + n with the size,
        // cannot overflow; an offset equal to the size with n 0 succeeds with empty output.
        if (offset > bytes_.size() || n > bytes_.size() - offset) {
            return false;
        }
        out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(offset + n));
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

class FileSource final : public Source {
public:
    FileSource(File& file, std::uint64_t size) : file_(file), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t offset, std::size_t n, Bytes& out) override {
        if (offset > size_ || n > size_ - offset) {
            return false;
        }
        out.resize(n);
        if (n == 0) {
            return true;
        }
        if (!file_.ReadAt(static_cast<std::int64_t>(offset), out.data(), n)) {
            // Tells a read that failed apart from a request beyond the size, which the parser
            // treats as malformed data.
            failed_ = true;
            return false;
        }
        return true;
    }
    bool Failed() const { return failed_; }

private:
    File& file_;
    std::uint64_t size_;
    bool failed_ = false;
};

// Filled from each 40-byte table entry: address at 12, virtual size at 8, raw size at 16, raw
// pointer at 20.
struct Section {
    std::uint32_t virtualAddress;
    std::uint32_t virtualSize;
    std::uint32_t rawSize;
    std::uint32_t rawPointer;
};

// ReadHeaders fills sections_, through which ReadRva maps every later address, so the headers must
// be read first.
class PeReader {
public:
    explicit PeReader(Source& source) : source_(source) {}

    // Headers, then the resource tree, then the version block; the first outcome other than kFound
    // ends the search.
    Outcome Read(std::uint64_t& version) {
        std::uint32_t resourceRva = 0;
        const Outcome headers = ReadHeaders(resourceRva);
        if (headers != Outcome::kFound) {
            return headers;
        }
        std::uint32_t dataRva = 0;
        std::uint32_t dataSize = 0;
        const Outcome found = FindVersionData(resourceRva, dataRva, dataSize);
        if (found != Outcome::kFound) {
            return found;
        }
        Bytes block;
        const std::size_t size = dataSize < kMaxVersionBlock ? dataSize : kMaxVersionBlock;
        if (!ReadRva(dataRva, size, block)) {
            return Outcome::kMalformed;
        }
        return ParseVersionBlock(block, version);
    }

private:
    Outcome ReadHeaders(std::uint32_t& resourceRva) {
        Bytes b;
        // The 64-byte DOS header; its 32-bit field at 0x3C is the file offset of the PE signature.
        if (!source_.ReadAt(0, 64, b) || b[0] != 'M' || b[1] != 'Z') {
            return Outcome::kMalformed;
        }
        const std::uint64_t nt = U32(b, 0x3C);
        // The signature and the 20-byte file header: section count at 6 and optional header size
        // at 20, both counted from the signature.
        if (!source_.ReadAt(nt, 24, b) || std::memcmp(b.data(), "PE\0\0", 4) != 0) {
            return Outcome::kMalformed;
        }
        const std::uint32_t sectionCount = U16(b, 6);
        const std::size_t optionalSize = U16(b, 20);
        if (sectionCount == 0 || sectionCount > kMaxSections || optionalSize > kMaxOptionalHeader) {
            return Outcome::kMalformed;
        }
        Bytes optional;
        // Checked after the read, because a zero-length read succeeds; the magic needs two bytes.
        if (!source_.ReadAt(nt + 24, optionalSize, optional) || optionalSize < 2) {
            return Outcome::kMalformed;
        }
        std::size_t countAt = 0;
        // The magic picks where the directory count sits; the directories follow it at 8 bytes
        // each, with the resource directory third. For PE32 the count is at 92, the directories at
        // 96 and the resource entry at 112, so 120 bytes are needed.
        switch (U16(optional, 0)) {
            case 0x10B:  // PE32
                countAt = 92;
                break;
            case 0x20B:  // PE32+
                countAt = 108;
                break;
            default:
                return Outcome::kMalformed;
        }
        const std::size_t directoriesAt = countAt + 4;
        constexpr std::size_t kResourceDirectory = 2;
        const std::size_t resourceAt = directoriesAt + 8 * kResourceDirectory;
        if (optionalSize < directoriesAt) {
            return Outcome::kMalformed;
        }
        // Fewer than three directories, or a header too short to hold the resource entry, means no
        // resources at all: no version rather than damage.
        if (U32(optional, countAt) <= kResourceDirectory || optionalSize < resourceAt + 8) {
            return Outcome::kNoVersion;
        }
        resourceRva = U32(optional, resourceAt);
        if (resourceRva == 0 || U32(optional, resourceAt + 4) == 0) {
            return Outcome::kNoVersion;
        }
        Bytes table;
        if (!source_.ReadAt(nt + 24 + optionalSize, std::size_t{40} * sectionCount, table)) {
            return Outcome::kMalformed;
        }
        for (std::uint32_t i = 0; i < sectionCount; ++i) {
            const std::size_t at = std::size_t{40} * i;
            const Section section{U32(table, at + 12), U32(table, at + 8), U32(table, at + 16),
                                  U32(table, at + 20)};
            // A file cut short is damaged even where the bytes the version needs are left.
            if (std::uint64_t{section.rawPointer} + section.rawSize > source_.Size()) {
                return Outcome::kMalformed;
            }
            sections_.push_back(section);
        }
        return Outcome::kFound;
    }

    // Exactly n bytes of the image at a relative virtual address, all from one section's data
    // in the file.
    bool ReadRva(std::uint64_t rva, std::size_t n, Bytes& out) {
        // Uses the first section whose raw data contains rva, matched by raw size; a read crossing
        // its raw end fails instead of running on. With address 0x1000 and raw size 0x200, 16
        // bytes at 0x11F0 succeed and 17 bytes fail.
        for (const Section& s : sections_) {
            if (rva < s.virtualAddress || rva - s.virtualAddress >= s.rawSize) {
                continue;
            }
            const std::uint64_t within = rva - s.virtualAddress;
            if (n > s.rawSize - within) {
                return false;
            }
            return source_.ReadAt(std::uint64_t{s.rawPointer} + within, n, out);
        }
        return false;
    }

    // The entries of one directory of the resource tree, as (name or id, offset to data).
    bool ReadDirectory(std::uint64_t rva,
                       std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
        Bytes header;
        if (!ReadRva(rva, 16, header)) {
            return false;
        }
        // Named and id entries together number at most 131070 at 8 bytes each, so the read stays
        // near 1 MB at most and must fit in one section.
        const std::size_t count = std::size_t{U16(header, 12)} + U16(header, 14);
        Bytes raw;
        if (!ReadRva(rva + 16, count * 8, raw)) {
            return false;
        }
        entries.clear();
        for (std::size_t i = 0; i < count; ++i) {
            entries.emplace_back(U32(raw, i * 8), U32(raw, i * 8 + 4));
        }
        return true;
    }

    // The tree has three fixed levels (type, name, language); each step goes one level down and
    // never back, so a directory that points at itself or an ancestor ends the search.
    Outcome FindVersionData(std::uint32_t resourceRva, std::uint32_t& dataRva,
                            std::uint32_t& dataSize) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
        // Type level: the first entry whose id is 16.
        if (!ReadDirectory(resourceRva, entries)) {
            return Outcome::kMalformed;
        }
        std::uint32_t next = 0;
        bool found = false;
        for (const auto& [id, offset] : entries) {
            if (id == kResourceTypeVersion) {
                next = offset;
                found = true;
                break;
            }
        }
        if (!found) {
            return Outcome::kNoVersion;
        }
        // The type entry must lead to a subdirectory, and a name level with no entries is
        // malformed.
        if ((next & kSubdirectoryBit) == 0 ||
            !ReadDirectory(std::uint64_t{resourceRva} + (next & ~kSubdirectoryBit), entries) ||
            entries.empty()) {
            return Outcome::kMalformed;
        }
        // The first name is used unless one has id 1.
        next = entries.front().second;
        for (const auto& [id, offset] : entries) {
            if (id == kVersionResourceName) {
                next = offset;
                break;
            }
        }
        if ((next & kSubdirectoryBit) == 0 ||
            !ReadDirectory(std::uint64_t{resourceRva} + (next & ~kSubdirectoryBit), entries)) {
            return Outcome::kMalformed;
        }
        // Language level: the first data entry is used; subdirectories found here are skipped, so
        // the walk never goes a fourth level down.
        for (const auto& entry : entries) {
            if ((entry.second & kSubdirectoryBit) != 0) {
                continue;
            }
            Bytes data;
            // The 16-byte data entry; its address is an image address, not one relative to the
            // resource directory, and its size follows it.
            if (!ReadRva(std::uint64_t{resourceRva} + entry.second, 16, data)) {
                return Outcome::kMalformed;
            }
            dataRva = U32(data, 0);
            dataSize = U32(data, 4);
            return Outcome::kFound;
        }
        // A language level without any data entry is malformed.
        return Outcome::kMalformed;
    }

    // VS_VERSIONINFO: length, value length, type, the key "VS_VERSION_INFO" in UTF-16 with its
    // zero, padding to a 32-bit boundary, then VS_FIXEDFILEINFO.
    static Outcome ParseVersionBlock(const Bytes& block, std::uint64_t& version) {
        if (block.size() < 6) {
            return Outcome::kMalformed;
        }
        // A stated length longer than the block is cut to it: 0x400 over a 0x3A0 block becomes
        // 0x3A0, so every check below stays inside the bytes read.
        const std::size_t length = U16(block, 0) < block.size() ? U16(block, 0) : block.size();
        const std::size_t valueLength = U16(block, 2);
        std::size_t at = 6;
        for (const char16_t c : kVersionKey) {  // the key and its terminating zero
            if (at + 2 > length || U16(block, at) != c) {
                return Outcome::kMalformed;
            }
            at += 2;
        }
        // The key ends at 6 + 32 = 38, which is rounded up here to 40.
        at = (at + 3) & ~std::size_t{3};
        // Starting at 40, VS_FIXEDFILEINFO needs the length to reach at least 92.
        if (valueLength < kFixedFileInfoSize || at + kFixedFileInfoSize > length ||
            U32(block, at) != kFixedFileInfoSignature) {
            return Outcome::kMalformed;
        }
        // The file version's high word is at 8 and its low word at 12, past the signature and the
        // structure version.
        version = std::uint64_t{U32(block, at + 8)} << 32 | U32(block, at + 12);
        return Outcome::kFound;
    }

    Source& source_;
    std::vector<Section> sections_;
};

bool Finish(Outcome outcome) {
    switch (outcome) {
        case Outcome::kFound:
            return true;
        case Outcome::kNoVersion:
            SetLastError(kErrorResourceTypeNotFound);
            return false;
        case Outcome::kMalformed:
            SetLastError(kErrorResourceDataNotFound);
            return false;
        case Outcome::kReadError:
            return false;  // the read set the error
    }
    return false;
}

}  // namespace

// version is written only on success; on failure it keeps whatever the caller had.
bool GetFileVersionFromBytes(std::span<const std::uint8_t> bytes, std::uint64_t& version) {
    MemorySource source(bytes);
    std::uint64_t found = 0;
    const Outcome outcome = PeReader(source).Read(found);
    if (outcome == Outcome::kFound) {
        version = found;
    }
    return Finish(outcome);
}

bool GetFileVersion(std::string_view path, std::uint64_t& version) {
    File file;
    // All three share flags are given, so reading the version does not conflict with other opens
    // of the file.
    if (!file.Open(path, kAccessRead, Creation::kOpenExisting,
                   kShareRead | kShareWrite | kShareDelete)) {
        return false;
    }
    const std::int64_t size = file.Size();
    if (size < 0) {
        return false;
    }
    FileSource source(file, static_cast<std::uint64_t>(size));
    std::uint64_t found = 0;
    Outcome outcome = PeReader(source).Read(found);
    // Only a read that failed for a reason other than end of file becomes kReadError; otherwise
    // the parser's own outcome and its error stand.
    if (outcome != Outcome::kFound && source.Failed() && GetLastError() != kErrorHandleEof) {
        outcome = Outcome::kReadError;
    }
    if (outcome == Outcome::kFound) {
        version = found;
    }
    return Finish(outcome);
}

}  // namespace platform
