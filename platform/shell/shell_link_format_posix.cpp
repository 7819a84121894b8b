// The Shell Link Binary File Format: a reader that checks every size and offset against what
// holds it, and a writer.
// Linux only: Windows provides this itself.
#include <algorithm>
#include <cstring>

#include "platform/shell/shell_link.h"

#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace platform {
namespace {

// The parser accepts only a header whose first field equals this size, and the writer always emits
// it.
constexpr std::uint32_t kHeaderSize = 0x4C;
// CLSID 00021401-0000-0000-C000-000000000046, as the header stores it.
constexpr std::uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// The smallest LinkInfo header: seven 32-bit fields at offsets 0 through 24, which ParseLinkInfo
// always reads, so 7 × 4 = 28 bytes.
constexpr std::uint32_t kLinkInfoHeaderAnsi = 0x1C;
// A header at least this large also holds the two Unicode offsets at 28 and 32, so 9 × 4 = 36
// bytes.
constexpr std::uint32_t kLinkInfoHeaderUnicode = 0x24;
// ParseLinkInfo tests this bit first; the network bit below is consulted only when this one is
// clear.
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr std::uint32_t kCommonNetworkRelativeLink = 0x2;
constexpr std::uint32_t kDriveFixed = 3;

// Little-endian reads from a span, each checked against its end.
class Reader {
public:
    // Reading starts at offset 0. A call that fails leaves the position where it was.
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t Pos() const { return pos_; }
    // This cannot wrap, because pos_ only advances after a size check.
    std::size_t Remaining() const { return bytes_.size() - pos_; }
    // With a null out the bytes are skipped. A count larger than what is left fails without
    // moving.
    bool Bytes(std::size_t count, std::vector<std::uint8_t>* out) {
        if (count > Remaining()) {
            return false;
        }
        if (out != nullptr) {
            out->assign(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                        bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + count));
        }
        pos_ += count;
        return true;
    }
    template <typename T>
    bool Number(T& value) {
        // Gathers sizeof(T) bytes, least significant first, into 64 bits and then narrows. For
        // example, bytes 4C 00 00 00 read as a uint32 give 0x4C.
        if (sizeof(T) > Remaining()) {
            return false;
        }
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            v |= static_cast<std::uint64_t>(bytes_[pos_ + i]) << (8 * i);
        }
        value = static_cast<T>(v);
        pos_ += sizeof(T);
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Appends value least significant byte first, so Put<uint32_t>(0x11) pushes 11 00 00 00.
template <typename T>
void Put(std::vector<std::uint8_t>& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
    }
}

// Overwrites bytes that already exist, so at + sizeof(T) must not pass out.size(). It patches
// header fields once the offset they name is known.
template <typename T>
void PutAt(std::vector<std::uint8_t>& out, std::size_t at, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out[at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    }
}

// Unchecked read. Every caller first bounds at + 4 by the span's size.
std::uint32_t U32At(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// The 8-bit code page of the layer is UTF-8. Bytes that are not UTF-8 are taken one by one.
std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t code = c;
        std::size_t length = 1;
        // Only lead bytes C2 through F4 start a sequence. Any other byte, including a stray
        // continuation byte, becomes one code unit equal to its value.
        if (c >= 0xC2 && c <= 0xF4) {
            length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            // Keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
            code = c & (0x3F >> (length - 1));
            for (std::size_t k = 1; k < length; ++k) {
                // A sequence cut short by the end of text reads 0 here, which fails the
                // continuation test.
                const auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
                if ((next & 0xC0) != 0x80) {
                    // On a bad continuation only the lead byte is emitted, and decoding resumes at
                    // the very next byte.
                    length = 1;
                    code = c;
                    break;
                }
                // For E2 82 AC: code starts as 0x2, becomes 0x82, then (0x82 << 6) | 0x2C =
                // 0x20AC.
                code = code << 6 | (next & 0x3F);
            }
        }
        // U+1F600 minus 0x10000 is 0xF600, giving D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}

// UTF-16LE bytes to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16LeToUtf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    // An odd final byte is ignored.
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        char32_t code = bytes[2 * i] | bytes[2 * i + 1] << 8;
        // A high surrogate is combined only when a low one follows. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < units) {
            const char32_t low = bytes[2 * i + 2] | bytes[2 * i + 3] << 8;
            if (low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // Anything left in the surrogate range, a lone high or a lone low unit, becomes U+FFFD.
        if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        AppendUtf8(out, code);
    }
    return out;
}

// Writes no terminator; callers append one where the format needs it.
void PutUtf16(std::vector<std::uint8_t>& out, std::u16string_view text) {
    for (const char16_t unit : text) {
        Put<std::uint16_t>(out, unit);
    }
}

// An empty string counts as ASCII.
bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A zero-terminated 8-bit string that starts at offset and ends before limit.
bool CStringAt(std::span<const std::uint8_t> bytes, std::size_t offset, std::string& text) {
    // Scans to the end of the span. An offset at or past the end, or no zero byte, returns false
    // and leaves text untouched.
    for (std::size_t i = offset; i < bytes.size(); ++i) {
        if (bytes[i] == 0) {
            text.assign(reinterpret_cast<const char*>(bytes.data()) + offset, i - offset);
            return true;
        }
    }
    return false;
}

// A zero-terminated UTF-16LE string that starts at offset and ends before limit.
bool WideStringAt(std::span<const std::uint8_t> bytes, std::size_t offset, std::string& text) {
    // Steps in pairs from offset, so a terminator counts only when aligned with offset. A lone
    // final byte is never examined.
    for (std::size_t i = offset; i + 1 < bytes.size(); i += 2) {
        if (bytes[i] == 0 && bytes[i + 1] == 0) {
            text = Utf16LeToUtf8(bytes.subspan(offset, i - offset));
            return true;
        }
    }
    return false;
}

// Checks a LinkInfo structure and reads the target path it names.
bool ParseLinkInfo(std::span<const std::uint8_t> info, std::string& path) {
    // The fixed fields below are read before headerSize is checked, so the span must already hold
    // the 28-byte header.
    if (info.size() < kLinkInfoHeaderAnsi) {
        return false;
    }
    const std::uint32_t headerSize = U32At(info, 4);
    const std::uint32_t flags = U32At(info, 8);
    const std::uint32_t volumeIdOffset = U32At(info, 12);
    const std::uint32_t localBasePathOffset = U32At(info, 16);
    const std::uint32_t networkLinkOffset = U32At(info, 20);
    const std::uint32_t suffixOffset = U32At(info, 24);
    // The header must fit inside the structure; every later offset is then checked against
    // headerSize, so no string starts inside the header.
    if (headerSize < kLinkInfoHeaderAnsi || headerSize > info.size()) {
        return false;
    }
    const bool unicode = headerSize >= kLinkInfoHeaderUnicode;
    const std::uint32_t localBasePathUnicode = unicode ? U32At(info, 28) : 0;
    const std::uint32_t suffixUnicode = unicode ? U32At(info, 32) : 0;

    std::string base;
    if ((flags & kVolumeIdAndLocalBasePath) != 0) {
        // info.size() is at least 28 here, so subtracting 16 cannot wrap. The volume ID's 16 bytes
        // of fields must fit.
        if (volumeIdOffset < headerSize || volumeIdOffset > info.size() - 16) {
            return false;
        }
        const std::uint32_t volumeIdSize = U32At(info, volumeIdOffset);
        // The volume ID's own size field must also fit in what follows its offset.
        if (volumeIdSize < 16 || volumeIdSize > info.size() - volumeIdOffset) {
            return false;
        }
        if (localBasePathOffset < headerSize || !CStringAt(info, localBasePathOffset, base)) {
            return false;
        }
        // When present, the Unicode local path replaces the 8-bit one just read into base.
        if (localBasePathUnicode != 0 && (localBasePathUnicode < headerSize ||
                                          !WideStringAt(info, localBasePathUnicode, base))) {
            return false;
        }
    } else if ((flags & kCommonNetworkRelativeLink) != 0) {
        // Same scheme as the volume ID: 0x14 bytes of fields must fit, then the structure's own
        // size.
        if (networkLinkOffset < headerSize || networkLinkOffset > info.size() - 0x14) {
            return false;
        }
        const std::uint32_t linkSize = U32At(info, networkLinkOffset);
        if (linkSize < 0x14 || linkSize > info.size() - networkLinkOffset) {
            return false;
        }
        // From here the share name is bounded by linkSize, not by the whole LinkInfo.
        const auto link = info.subspan(networkLinkOffset, linkSize);
        const std::uint32_t netNameOffset = U32At(link, 8);
        if (netNameOffset < 0x14 || !CStringAt(link, netNameOffset, base)) {
            return false;
        }
    }
    // The 8-bit suffix is read first; a Unicode suffix, when present, replaces it.
    std::string suffix;
    if (suffixOffset != 0 &&
        (suffixOffset < headerSize || !CStringAt(info, suffixOffset, suffix))) {
        return false;
    }
    if (suffixUnicode != 0 &&
        (suffixUnicode < headerSize || !WideStringAt(info, suffixUnicode, suffix))) {
        return false;
    }
    // Base "\\srv\sh" with suffix "d\x.exe" gives "\\srv\sh\d\x.exe". With neither flag set, base
    // is empty and the path is the suffix alone.
    path = base;
    if (!suffix.empty()) {
        if (!path.empty() && path.back() != '\\') {
            path += '\\';
        }
        path += suffix;
    }
    return true;
}

}  // namespace

// The LinkInfo of a target on a drive ("C:\...") or a network share ("\\server\share\..."),
// or nothing for any other target.
std::vector<std::uint8_t> BuildLinkInfo(const std::string& target) {
    std::vector<std::uint8_t> info;
    if (IsDrivePath(target)) {
        const bool ascii = IsAscii(target);
        // An ASCII target gets the 28-byte header without Unicode offsets; any other gets 36
        // bytes.
        const std::uint32_t headerSize = ascii ? kLinkInfoHeaderAnsi : kLinkInfoHeaderUnicode;
        // resize zero-fills, so fields never written here, such as the network offset at 20, stay
        // 0.
        info.resize(headerSize);
        PutAt<std::uint32_t>(info, 4, headerSize);
        PutAt<std::uint32_t>(info, 8, kVolumeIdAndLocalBasePath);
        PutAt<std::uint32_t>(info, 12, headerSize);
        // The volume: a fixed drive without a label.
        Put<std::uint32_t>(info, 0x11);
        Put<std::uint32_t>(info, kDriveFixed);
        Put<std::uint32_t>(info, 0);
        // 0x10 points just past these four 32-bit fields, at the zero pushed next, an empty label.
        // That makes the volume ID 16 + 1 = 17 = 0x11 bytes.
        Put<std::uint32_t>(info, 0x10);
        info.push_back(0);
        // For an ASCII target this is 28 + 17 = 45.
        PutAt<std::uint32_t>(info, 16, static_cast<std::uint32_t>(info.size()));
        // The 8-bit path of a Unicode LinkInfo is for readers that know no Unicode.
        for (const char c : target) {
            info.push_back(static_cast<unsigned char>(c) < 0x80 ? static_cast<std::uint8_t>(c)
                                                                : std::uint8_t{'?'});
        }
        info.push_back(0);
        // The suffix offset points at a single zero: an empty common path suffix. For "C:\a" this
        // is 45 + 5 = 50, and the total is 51.
        PutAt<std::uint32_t>(info, 24, static_cast<std::uint32_t>(info.size()));
        info.push_back(0);
        if (!ascii) {
            // The Unicode local path follows the 8-bit suffix, and the Unicode suffix that follows
            // it is an empty wide string.
            PutAt<std::uint32_t>(info, 28, static_cast<std::uint32_t>(info.size()));
            PutUtf16(info, Utf8ToUtf16(target));
            Put<std::uint16_t>(info, 0);
            PutAt<std::uint32_t>(info, 32, static_cast<std::uint32_t>(info.size()));
            Put<std::uint16_t>(info, 0);
        }
    } else if (target.size() > 2 && target[0] == '\\' && target[1] == '\\') {
        // The share is "\\server\share"; the rest is the common path suffix.
        auto end = target.find('\\', 2);
        // "\\srv\sh\d\x" finds 5 and then 8, giving share "\\srv\sh" and suffix "d\x". "\\srv"
        // alone gives npos, so the share is the whole target and the suffix is empty.
        end = end == std::string::npos ? end : target.find('\\', end + 1);
        const std::string share = target.substr(0, end);
        const std::string suffix = end == std::string::npos ? "" : target.substr(end + 1);
        info.resize(kLinkInfoHeaderAnsi);
        PutAt<std::uint32_t>(info, 4, kLinkInfoHeaderAnsi);
        PutAt<std::uint32_t>(info, 8, kCommonNetworkRelativeLink);
        PutAt<std::uint32_t>(info, 20, kLinkInfoHeaderAnsi);
        // The structure's size is 20 bytes of fields plus the name and its zero: 28 for
        // "\\srv\sh".
        Put<std::uint32_t>(info, static_cast<std::uint32_t>(0x14 + share.size() + 1));
        Put<std::uint32_t>(info, 0);
        // The share name starts right after the five 32-bit fields.
        Put<std::uint32_t>(info, 0x14);
        Put<std::uint32_t>(info, 0);
        Put<std::uint32_t>(info, 0);
        info.insert(info.end(), share.begin(), share.end());
        info.push_back(0);
        PutAt<std::uint32_t>(info, 24, static_cast<std::uint32_t>(info.size()));
        info.insert(info.end(), suffix.begin(), suffix.end());
        info.push_back(0);
    } else {
        // An empty result means no LinkInfo; SerializeShellLink then clears the flag for it.
        return info;
    }
    // The total size goes in field 0, which ParseShellLink peeks to know how many bytes to take.
    PutAt<std::uint32_t>(info, 0, static_cast<std::uint32_t>(info.size()));
    return info;
}

// Unicode text comes back as UTF-16LE bytes held in a std::string, two bytes per unit. 8-bit text
// is returned unchanged.
std::string EncodeLinkString(std::string_view text, bool unicode) {
    if (!unicode) {
        return std::string(text);
    }
    std::vector<std::uint8_t> wide;
    PutUtf16(wide, Utf8ToUtf16(text));
    return std::string(wide.begin(), wide.end());
}

// Code 5 becomes 0x80070005. Zero maps to kEFail, so a failure with no recorded error still reads
// as a failure.
HResult HResultFromWin32(std::uint32_t code) {
    return code == 0 ? kEFail : static_cast<HResult>(0x80070000u | (code & 0xFFFF));
}

bool ParseShellLink(std::span<const std::uint8_t> bytes, ShellLinkData& out) {
    // Fills a local object; out changes only when the whole file parses.
    ShellLinkData link;
    Reader reader(bytes);
    std::uint32_t headerSize = 0;
    std::vector<std::uint8_t> clsid;
    if (!reader.Number(headerSize) || headerSize != kHeaderSize || !reader.Bytes(16, &clsid) ||
        std::memcmp(clsid.data(), kLinkClsid, 16) != 0) {
        return false;
    }
    // Header fields in file order. Any truncation fails.
    if (!reader.Number(link.flags) || !reader.Number(link.fileAttributes) ||
        !reader.Number(link.creationTime) || !reader.Number(link.accessTime) ||
        !reader.Number(link.writeTime) || !reader.Number(link.fileSize) ||
        !reader.Number(link.iconIndex) || !reader.Number(link.showCommand) ||
        !reader.Number(link.hotKey) || !reader.Number(link.reserved1) ||
        !reader.Number(link.reserved2) || !reader.Number(link.reserved3)) {
        return false;
    }
    if ((link.flags & kHasLinkTargetIdList) != 0) {
        std::uint16_t size = 0;
        // A 16-bit size prefix; the list is kept as raw bytes.
        if (!reader.Number(size) || !reader.Bytes(size, &link.idList)) {
            return false;
        }
        // Items of at least their own size field each, and a terminating zero that ends it.
        std::size_t at = 0;
        for (;;) {
            // Each item starts with a little-endian size, and the walk must reach a zero size
            // inside the list. For "05 00 a b c 00 00" it walks one item, then stops at 5.
            if (at + 2 > link.idList.size()) {
                return false;
            }
            const std::size_t itemSize = link.idList[at] | link.idList[at + 1] << 8;
            if (itemSize == 0) {
                break;
            }
            // A size of 1 would not cover its own size field.
            if (itemSize < 2 || itemSize > link.idList.size() - at) {
                return false;
            }
            at += itemSize;
        }
    }
    if ((link.flags & kHasLinkInfo) != 0) {
        std::uint32_t size = 0;
        // The size is peeked without consuming it, because the LinkInfo's size field belongs to
        // the bytes kept in link.linkInfo.
        Reader peek(bytes.subspan(reader.Pos()));
        if (!peek.Number(size) || size < kLinkInfoHeaderAnsi ||
            !reader.Bytes(size, &link.linkInfo) ||
            !ParseLinkInfo(link.linkInfo, link.linkInfoPath)) {
            return false;
        }
    }
    const bool unicode = (link.flags & kIsUnicode) != 0;
    // The order of this table matches both the order of strings in the file and the index into
    // link.strings.
    const std::uint32_t stringFlags[kLinkStringCount] = {kHasName, kHasRelativePath, kHasWorkingDir,
                                                         kHasArguments, kHasIconLocation};
    for (int i = 0; i < kLinkStringCount; ++i) {
        if ((link.flags & stringFlags[i]) == 0) {
            continue;
        }
        std::uint16_t count = 0;
        std::vector<std::uint8_t> text;
        // count is in units, doubled for Unicode. Bytes are stored unconverted; LinkStringText
        // decodes them on request.
        if (!reader.Number(count) || !reader.Bytes(std::size_t{count} * (unicode ? 2 : 1), &text)) {
            return false;
        }
        link.strings[i] = std::string(text.begin(), text.end());
    }
    // Extra data blocks up to the terminal block, whose size is below 4. A file that simply ends
    // after its last block is read as if the terminal block were there.
    while (reader.Remaining() > 0) {
        const std::size_t start = reader.Pos();
        std::uint32_t size = 0;
        if (!reader.Number(size)) {
            return false;
        }
        if (size < 4) {
            // The terminal size field itself is dropped; whatever follows it is kept in trailing
            // so the writer can reproduce it.
            reader.Bytes(reader.Remaining(), &link.trailing);
            break;
        }
        LinkExtraBlock block;
        // A block needs its size and signature. size - 4 is what remains after the size field
        // already read.
        if (size < 8 || size - 4 > reader.Remaining() || !reader.Number(block.signature)) {
            return false;
        }
        // The whole block, size field included, is copied from the input.
        block.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                           bytes.begin() + static_cast<std::ptrdiff_t>(start + size));
        // This cannot fail, since size - 4 bytes were checked to remain.
        reader.Bytes(size - 8, nullptr);
        link.extraBlocks.push_back(std::move(block));
    }
    out = std::move(link);
    return true;
}

std::vector<std::uint8_t> SerializeShellLink(const ShellLinkData& link) {
    std::vector<std::uint8_t> out;
    Put<std::uint32_t>(out, kHeaderSize);
    out.insert(out.end(), std::begin(kLinkClsid), std::end(kLinkClsid));
    // Presence flags are recomputed from what is held rather than copied.
    std::uint32_t flags =
        link.flags & ~(kHasLinkTargetIdList | kHasLinkInfo | kHasName | kHasRelativePath |
                       kHasWorkingDir | kHasArguments | kHasIconLocation);
    const std::uint32_t stringFlags[kLinkStringCount] = {kHasName, kHasRelativePath, kHasWorkingDir,
                                                         kHasArguments, kHasIconLocation};
    // The ID list is written only if it fits the 16-bit prefix and holds at least a terminator.
    const bool hasIdList = (link.flags & kHasLinkTargetIdList) != 0 && link.idList.size() >= 2 &&
                           link.idList.size() <= 0xFFFF;
    flags |= hasIdList ? kHasLinkTargetIdList : 0;
    // linkInfo carries its own size field, so it is written raw.
    flags |= link.linkInfo.empty() ? 0 : kHasLinkInfo;
    for (int i = 0; i < kLinkStringCount; ++i) {
        flags |= link.strings[i] ? stringFlags[i] : 0;
    }
    Put(out, flags);
    Put(out, link.fileAttributes);
    Put(out, link.creationTime);
    Put(out, link.accessTime);
    Put(out, link.writeTime);
    Put(out, link.fileSize);
    Put(out, link.iconIndex);
    Put(out, link.showCommand);
    Put(out, link.hotKey);
    Put(out, link.reserved1);
    Put(out, link.reserved2);
    Put(out, link.reserved3);
    if (hasIdList) {
        Put(out, static_cast<std::uint16_t>(link.idList.size()));
        out.insert(out.end(), link.idList.begin(), link.idList.end());
    }
    out.insert(out.end(), link.linkInfo.begin(), link.linkInfo.end());
    // Counts come from byte lengths, so the strings must be in the encoding the Unicode flag
    // names. Six bytes of Unicode "abc" give count 3.
    const std::size_t unitSize = (flags & kIsUnicode) != 0 ? 2 : 1;
    for (const auto& text : link.strings) {
        if (text) {
            Put(out, static_cast<std::uint16_t>(text->size() / unitSize));
            out.insert(out.end(), text->begin(), text->end());
        }
    }
    for (const auto& block : link.extraBlocks) {
        out.insert(out.end(), block.bytes.begin(), block.bytes.end());
    }
    // The terminal block is always written, even when the parsed file lacked one; trailing follows
    // it.
    Put<std::uint32_t>(out, 0);
    out.insert(out.end(), link.trailing.begin(), link.trailing.end());
    return out;
}

// An absent string gives empty text; Unicode bytes are decoded, and 8-bit text is returned as
// stored.
std::string LinkStringText(const ShellLinkData& link, LinkString which) {
    const auto& text = link.strings[which];
    if (!text) {
        return {};
    }
    if ((link.flags & kIsUnicode) == 0) {
        return *text;
    }
    return Utf16LeToUtf8(
        std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
}

}  // namespace platform
