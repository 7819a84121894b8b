// Builds minimal, valid PE files in memory, with or without a version resource, for tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace testing_support {

// Where the builder puts things in a PE32 file, for tests that damage one field.
struct PeLayout {
    static constexpr std::size_t kNtHeaders = 0x40;
    static constexpr std::size_t kSectionCount = kNtHeaders + 4 + 2;
    static constexpr std::size_t kOptionalHeaderSize = kNtHeaders + 4 + 16;
    static constexpr std::size_t kOptionalHeader = kNtHeaders + 24;
    static constexpr std::size_t kRvaAndSizesCount = kOptionalHeader + 92;
    static constexpr std::size_t kResourceDirectory = kOptionalHeader + 96 + 2 * 8;
    static constexpr std::size_t kSectionTable = kOptionalHeader + 224;
    static constexpr std::size_t kSectionRawSize = kSectionTable + 16;
    static constexpr std::size_t kResources = 0x200;
    static constexpr std::uint32_t kResourcesRva = 0x1000;
    // Relative to kResources: the three directories of the tree, the data entry, the block.
    static constexpr std::size_t kTypeDirectory = 0x00;
    static constexpr std::size_t kNameDirectory = 0x18;
    static constexpr std::size_t kLanguageDirectory = 0x30;
    static constexpr std::size_t kDataEntry = 0x48;
    static constexpr std::size_t kData = 0x58;
    static constexpr std::size_t kFixedFileInfo = kData + 40;
};

enum class PeKind { kPe32, kPe32Plus };

namespace pe_detail {

inline void Put16(std::string& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

inline void Put32(std::string& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// A directory of the resource tree with one entry.
inline void PutDirectory(std::string& b, std::size_t at, std::uint32_t id, std::uint32_t offset) {
    Put16(b, at + 14, 1);  // one entry with an id
    Put32(b, at + 16, id);
    Put32(b, at + 20, offset);
}

}  // namespace pe_detail

// A PE file with one ".rsrc" section holding one resource of the type, name 1, language 0x409.
// With a version, the resource is a VS_VERSIONINFO whose file version is that version (and whose
// product version is the version's fields reversed, so that a reader mixing them up shows);
// otherwise a small manifest.
inline std::string BuildPe(std::optional<std::array<std::uint16_t, 4>> version,
                           PeKind kind = PeKind::kPe32) {
    using namespace pe_detail;
    using L = PeLayout;
    const bool plus = kind == PeKind::kPe32Plus;
    const std::size_t optionalSize = plus ? 240 : 224;
    const std::size_t sectionTable = L::kOptionalHeader + optionalSize;

    std::string data;
    std::uint32_t type = 24;  // a manifest
    if (version) {
        const auto& v = *version;
        type = 16;
        data.assign(92, '\0');
        Put16(data, 0, 92);
        Put16(data, 2, 52);
        const char16_t key[] = u"VS_VERSION_INFO";
        for (std::size_t i = 0; i < 16; ++i) {
            Put16(data, 6 + 2 * i, key[i]);
        }
        Put32(data, 40, 0xFEEF04BD);
        Put32(data, 44, 0x00010000);
        Put32(data, 48, static_cast<std::uint32_t>(v[0]) << 16 | v[1]);
        Put32(data, 52, static_cast<std::uint32_t>(v[2]) << 16 | v[3]);
        Put32(data, 56, static_cast<std::uint32_t>(v[3]) << 16 | v[2]);
        Put32(data, 60, static_cast<std::uint32_t>(v[1]) << 16 | v[0]);
        Put32(data, 64, 0x3F);
        Put32(data, 72, 0x40004);
        Put32(data, 76, 1);
    } else {
        data = "<assembly manifestVersion=\"1.0\"/>";
    }

    std::string rsrc(L::kData + data.size(), '\0');
    PutDirectory(rsrc, L::kTypeDirectory, type, 0x80000000u | L::kNameDirectory);
    PutDirectory(rsrc, L::kNameDirectory, 1, 0x80000000u | L::kLanguageDirectory);
    PutDirectory(rsrc, L::kLanguageDirectory, 0x409, L::kDataEntry);
    Put32(rsrc, L::kDataEntry, L::kResourcesRva + L::kData);
    Put32(rsrc, L::kDataEntry + 4, static_cast<std::uint32_t>(data.size()));
    rsrc.replace(L::kData, data.size(), data);
    const std::size_t rawSize = (rsrc.size() + 0x1FF) & ~std::size_t{0x1FF};
    rsrc.resize(rawSize, '\0');

    std::string file(L::kResources, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    Put32(file, 0x3C, L::kNtHeaders);
    file.replace(L::kNtHeaders, 4, std::string("PE\0\0", 4));
    Put16(file, L::kNtHeaders + 4, plus ? 0x8664 : 0x14C);
    Put16(file, L::kSectionCount, 1);
    Put16(file, L::kOptionalHeaderSize, static_cast<std::uint32_t>(optionalSize));
    Put16(file, L::kNtHeaders + 22, plus ? 0x0022 : 0x0102);
    const std::size_t o = L::kOptionalHeader;
    Put16(file, o, plus ? 0x20B : 0x10B);
    Put32(file, o + 32, 0x1000);  // section alignment
    Put32(file, o + 36, 0x200);   // file alignment
    Put16(file, o + 48, 4);       // subsystem version
    Put32(file, o + 56, 0x2000);  // size of image
    Put32(file, o + 60, 0x200);   // size of headers
    Put16(file, o + 68, 2);       // the Windows GUI subsystem
    const std::size_t directories = o + (plus ? 112 : 96);
    Put32(file, directories - 4, 16);
    Put32(file, directories + 16, L::kResourcesRva);
    Put32(file, directories + 20, static_cast<std::uint32_t>(L::kData + data.size()));
    file.replace(sectionTable, 8, std::string(".rsrc\0\0\0", 8));
    Put32(file, sectionTable + 8, static_cast<std::uint32_t>(L::kData + data.size()));
    Put32(file, sectionTable + 12, L::kResourcesRva);
    Put32(file, sectionTable + 16, static_cast<std::uint32_t>(rawSize));
    Put32(file, sectionTable + 20, L::kResources);
    Put32(file, sectionTable + 36, 0x40000040);  // initialised data, readable
    return file + rsrc;
}

// A PE file whose file version is a.b.c.d.
inline std::string BuildPeWithVersion(std::uint16_t a, std::uint16_t b, std::uint16_t c,
                                      std::uint16_t d, PeKind kind = PeKind::kPe32) {
    return BuildPe(std::array<std::uint16_t, 4>{a, b, c, d}, kind);
}

// A PE file with resources but no version resource.
inline std::string BuildPeWithoutVersion(PeKind kind = PeKind::kPe32) {
    return BuildPe(std::nullopt, kind);
}

}  // namespace testing_support
