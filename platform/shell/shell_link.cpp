// The shell's link object and the Shell Link Binary File Format: a bounds-checked reader, a
// writer, and the properties IShellLinkA sets.
#include "platform/shell/shell_link.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/files/file.h"
#include "platform/files/file_ops.h"

namespace platform {
namespace {

constexpr std::uint32_t kHeaderSize = 0x4C;
// CLSID 00021401-0000-0000-C000-000000000046, as the header stores it.
constexpr std::uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::uint32_t kLinkInfoHeaderAnsi = 0x1C;
constexpr std::uint32_t kLinkInfoHeaderUnicode = 0x24;
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr std::uint32_t kCommonNetworkRelativeLink = 0x2;
constexpr std::uint32_t kDriveFixed = 3;
// Links are small; a file larger than this is not read at all.
constexpr std::int64_t kMaxLinkFileSize = 1 << 20;
constexpr std::size_t kMaxPath = 260;

// Extra data blocks that describe the target: when the target is set anew they would name the
// old one, and the shell prefers some of them to the LinkInfo, so they go.
constexpr std::uint32_t kTargetBlocks[] = {
    0xA0000001,  // environment-variable target
    0xA0000003,  // link tracker
    0xA0000005,  // special folder of the ID list
    0xA0000006,  // installer (Darwin) target
    0xA000000B,  // known folder of the ID list
    0xA000000C,  // alternative ID list
};

// Little-endian reads from a span, each checked against its end.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t Pos() const { return pos_; }
    std::size_t Remaining() const { return bytes_.size() - pos_; }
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

template <typename T>
void Put(std::vector<std::uint8_t>& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
    }
}

template <typename T>
void PutAt(std::vector<std::uint8_t>& out, std::size_t at, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out[at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    }
}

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
        if (c >= 0xC2 && c <= 0xF4) {
            length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            code = c & (0x3F >> (length - 1));
            for (std::size_t k = 1; k < length; ++k) {
                const auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
                if ((next & 0xC0) != 0x80) {
                    length = 1;
                    code = c;
                    break;
                }
                code = code << 6 | (next & 0x3F);
            }
        }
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

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | code >> 6));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | code >> 12));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | code >> 18));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// UTF-16LE bytes to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16LeToUtf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        char32_t code = bytes[2 * i] | bytes[2 * i + 1] << 8;
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < units) {
            const char32_t low = bytes[2 * i + 2] | bytes[2 * i + 3] << 8;
            if (low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        AppendUtf8(out, code);
    }
    return out;
}

void PutUtf16(std::vector<std::uint8_t>& out, std::u16string_view text) {
    for (const char16_t unit : text) {
        Put<std::uint16_t>(out, unit);
    }
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A zero-terminated 8-bit string that starts at offset and ends before limit.
bool CStringAt(std::span<const std::uint8_t> bytes, std::size_t offset, std::string& text) {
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
    if (info.size() < kLinkInfoHeaderAnsi) {
        return false;
    }
    const std::uint32_t headerSize = U32At(info, 4);
    const std::uint32_t flags = U32At(info, 8);
    const std::uint32_t volumeIdOffset = U32At(info, 12);
    const std::uint32_t localBasePathOffset = U32At(info, 16);
    const std::uint32_t networkLinkOffset = U32At(info, 20);
    const std::uint32_t suffixOffset = U32At(info, 24);
    if (headerSize < kLinkInfoHeaderAnsi || headerSize > info.size()) {
        return false;
    }
    const bool unicode = headerSize >= kLinkInfoHeaderUnicode;
    const std::uint32_t localBasePathUnicode = unicode ? U32At(info, 28) : 0;
    const std::uint32_t suffixUnicode = unicode ? U32At(info, 32) : 0;

    std::string base;
    if ((flags & kVolumeIdAndLocalBasePath) != 0) {
        if (volumeIdOffset < headerSize || volumeIdOffset > info.size() - 16) {
            return false;
        }
        const std::uint32_t volumeIdSize = U32At(info, volumeIdOffset);
        if (volumeIdSize < 16 || volumeIdSize > info.size() - volumeIdOffset) {
            return false;
        }
        if (localBasePathOffset < headerSize || !CStringAt(info, localBasePathOffset, base)) {
            return false;
        }
        if (localBasePathUnicode != 0 && (localBasePathUnicode < headerSize ||
                                          !WideStringAt(info, localBasePathUnicode, base))) {
            return false;
        }
    } else if ((flags & kCommonNetworkRelativeLink) != 0) {
        if (networkLinkOffset < headerSize || networkLinkOffset > info.size() - 0x14) {
            return false;
        }
        const std::uint32_t linkSize = U32At(info, networkLinkOffset);
        if (linkSize < 0x14 || linkSize > info.size() - networkLinkOffset) {
            return false;
        }
        const auto link = info.subspan(networkLinkOffset, linkSize);
        const std::uint32_t netNameOffset = U32At(link, 8);
        if (netNameOffset < 0x14 || !CStringAt(link, netNameOffset, base)) {
            return false;
        }
    }
    std::string suffix;
    if (suffixOffset != 0 &&
        (suffixOffset < headerSize || !CStringAt(info, suffixOffset, suffix))) {
        return false;
    }
    if (suffixUnicode != 0 &&
        (suffixUnicode < headerSize || !WideStringAt(info, suffixUnicode, suffix))) {
        return false;
    }
    path = base;
    if (!suffix.empty()) {
        if (!path.empty() && path.back() != '\\') {
            path += '\\';
        }
        path += suffix;
    }
    return true;
}

bool IsDrivePath(std::string_view path) {
    return path.size() >= 3 &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':' && path[2] == '\\';
}

// The LinkInfo of a target on a drive ("C:\...") or a network share ("\\server\share\..."),
// or nothing for any other target.
std::vector<std::uint8_t> BuildLinkInfo(const std::string& target) {
    std::vector<std::uint8_t> info;
    if (IsDrivePath(target)) {
        const bool ascii = IsAscii(target);
        const std::uint32_t headerSize = ascii ? kLinkInfoHeaderAnsi : kLinkInfoHeaderUnicode;
        info.resize(headerSize);
        PutAt<std::uint32_t>(info, 4, headerSize);
        PutAt<std::uint32_t>(info, 8, kVolumeIdAndLocalBasePath);
        PutAt<std::uint32_t>(info, 12, headerSize);
        // The volume: a fixed drive without a label.
        Put<std::uint32_t>(info, 0x11);
        Put<std::uint32_t>(info, kDriveFixed);
        Put<std::uint32_t>(info, 0);
        Put<std::uint32_t>(info, 0x10);
        info.push_back(0);
        PutAt<std::uint32_t>(info, 16, static_cast<std::uint32_t>(info.size()));
        // The 8-bit path of a Unicode LinkInfo is for readers that know no Unicode.
        for (const char c : target) {
            info.push_back(static_cast<unsigned char>(c) < 0x80 ? static_cast<std::uint8_t>(c)
                                                                : std::uint8_t{'?'});
        }
        info.push_back(0);
        PutAt<std::uint32_t>(info, 24, static_cast<std::uint32_t>(info.size()));
        info.push_back(0);
        if (!ascii) {
            PutAt<std::uint32_t>(info, 28, static_cast<std::uint32_t>(info.size()));
            PutUtf16(info, Utf8ToUtf16(target));
            Put<std::uint16_t>(info, 0);
            PutAt<std::uint32_t>(info, 32, static_cast<std::uint32_t>(info.size()));
            Put<std::uint16_t>(info, 0);
        }
    } else if (target.size() > 2 && target[0] == '\\' && target[1] == '\\') {
        // The share is "\\server\share"; the rest is the common path suffix.
        auto end = target.find('\\', 2);
        end = end == std::string::npos ? end : target.find('\\', end + 1);
        const std::string share = target.substr(0, end);
        const std::string suffix = end == std::string::npos ? "" : target.substr(end + 1);
        info.resize(kLinkInfoHeaderAnsi);
        PutAt<std::uint32_t>(info, 4, kLinkInfoHeaderAnsi);
        PutAt<std::uint32_t>(info, 8, kCommonNetworkRelativeLink);
        PutAt<std::uint32_t>(info, 20, kLinkInfoHeaderAnsi);
        Put<std::uint32_t>(info, static_cast<std::uint32_t>(0x14 + share.size() + 1));
        Put<std::uint32_t>(info, 0);
        Put<std::uint32_t>(info, 0x14);
        Put<std::uint32_t>(info, 0);
        Put<std::uint32_t>(info, 0);
        info.insert(info.end(), share.begin(), share.end());
        info.push_back(0);
        PutAt<std::uint32_t>(info, 24, static_cast<std::uint32_t>(info.size()));
        info.insert(info.end(), suffix.begin(), suffix.end());
        info.push_back(0);
    } else {
        return info;
    }
    PutAt<std::uint32_t>(info, 0, static_cast<std::uint32_t>(info.size()));
    return info;
}

std::vector<std::string> Components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('\\', start), path.size());
        if (end > start) {
            parts.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

// The target's path from the link's folder (".\x.exe", "..\..\Program Files\x.exe"), as the
// shell keeps it to find a target that moved together with its link; none when the two lie on
// different drives.
std::optional<std::string> RelativeTarget(std::string_view linkFile, std::string_view target) {
    if (!IsDrivePath(linkFile) || !IsDrivePath(target) ||
        AsciiLower(linkFile.substr(0, 1)) != AsciiLower(target.substr(0, 1))) {
        return std::nullopt;
    }
    std::vector<std::string> from = Components(linkFile);
    from.pop_back();  // the link's own name
    const std::vector<std::string> to = Components(target);
    std::size_t common = 0;
    while (common < from.size() && common + 1 < to.size() &&
           AsciiLower(from[common]) == AsciiLower(to[common])) {
        ++common;
    }
    std::string relative = common == from.size() ? ".\\" : "";
    for (std::size_t i = common; i < from.size(); ++i) {
        relative += "..\\";
    }
    for (std::size_t i = common; i < to.size(); ++i) {
        relative += to[i];
        if (i + 1 < to.size()) {
            relative += '\\';
        }
    }
    return relative;
}

// Writes a file whole or not at all: an existing file is replaced only by a complete new one
// written beside it, and a new file that cannot be written completely is removed again.
bool WriteWhole(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    File file;
    if (GetFileAttributes(path) == kInvalidAttributes) {
        if (!file.Open(path, kAccessWrite, Creation::kCreateNew, kShareNone)) {
            return false;
        }
        if (!file.Write(bytes.data(), bytes.size()) || !file.Flush()) {
            const std::uint32_t error = GetLastError();
            file.Close();
            DeleteFile(path);
            SetLastError(error);
            return false;
        }
        return true;
    }
    const auto slash = path.find_last_of("\\/");
    const std::string temp =
        GetTempFileName(slash == std::string::npos ? "." : path.substr(0, slash), "lnk", 0);
    if (temp.empty()) {
        return false;
    }
    if (!file.Open(temp, kAccessWrite, Creation::kTruncateExisting, kShareNone) ||
        !file.Write(bytes.data(), bytes.size()) || !file.Flush()) {
        const std::uint32_t error = GetLastError();
        file.Close();
        DeleteFile(temp);
        SetLastError(error);
        return false;
    }
    file.Close();
    if (!MoveFileEx(temp, path, kMoveReplaceExisting)) {
        const std::uint32_t error = GetLastError();
        DeleteFile(temp);
        SetLastError(error);
        return false;
    }
    return true;
}

}  // namespace

HResult HResultFromWin32(std::uint32_t code) {
    return code == 0 ? kEFail : static_cast<HResult>(0x80070000u | (code & 0xFFFF));
}

bool ParseShellLink(std::span<const std::uint8_t> bytes, ShellLinkData& out) {
    ShellLinkData link;
    Reader reader(bytes);
    std::uint32_t headerSize = 0;
    std::vector<std::uint8_t> clsid;
    if (!reader.Number(headerSize) || headerSize != kHeaderSize || !reader.Bytes(16, &clsid) ||
        std::memcmp(clsid.data(), kLinkClsid, 16) != 0) {
        return false;
    }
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
        if (!reader.Number(size) || !reader.Bytes(size, &link.idList)) {
            return false;
        }
        // Items of at least their own size field each, and a terminating zero that ends it.
        std::size_t at = 0;
        for (;;) {
            if (at + 2 > link.idList.size()) {
                return false;
            }
            const std::size_t itemSize = link.idList[at] | link.idList[at + 1] << 8;
            if (itemSize == 0) {
                break;
            }
            if (itemSize < 2 || itemSize > link.idList.size() - at) {
                return false;
            }
            at += itemSize;
        }
    }
    if ((link.flags & kHasLinkInfo) != 0) {
        std::uint32_t size = 0;
        Reader peek(bytes.subspan(reader.Pos()));
        if (!peek.Number(size) || size < kLinkInfoHeaderAnsi ||
            !reader.Bytes(size, &link.linkInfo) ||
            !ParseLinkInfo(link.linkInfo, link.linkInfoPath)) {
            return false;
        }
    }
    const bool unicode = (link.flags & kIsUnicode) != 0;
    const std::uint32_t stringFlags[kLinkStringCount] = {kHasName, kHasRelativePath, kHasWorkingDir,
                                                         kHasArguments, kHasIconLocation};
    for (int i = 0; i < kLinkStringCount; ++i) {
        if ((link.flags & stringFlags[i]) == 0) {
            continue;
        }
        std::uint16_t count = 0;
        std::vector<std::uint8_t> text;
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
            reader.Bytes(reader.Remaining(), &link.trailing);
            break;
        }
        LinkExtraBlock block;
        if (size < 8 || size - 4 > reader.Remaining() || !reader.Number(block.signature)) {
            return false;
        }
        block.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                           bytes.begin() + static_cast<std::ptrdiff_t>(start + size));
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
    std::uint32_t flags =
        link.flags & ~(kHasLinkTargetIdList | kHasLinkInfo | kHasName | kHasRelativePath |
                       kHasWorkingDir | kHasArguments | kHasIconLocation);
    const std::uint32_t stringFlags[kLinkStringCount] = {kHasName, kHasRelativePath, kHasWorkingDir,
                                                         kHasArguments, kHasIconLocation};
    const bool hasIdList = (link.flags & kHasLinkTargetIdList) != 0 && link.idList.size() >= 2 &&
                           link.idList.size() <= 0xFFFF;
    flags |= hasIdList ? kHasLinkTargetIdList : 0;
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
    Put<std::uint32_t>(out, 0);
    out.insert(out.end(), link.trailing.begin(), link.trailing.end());
    return out;
}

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

HResult ShellLink::SetString(LinkString which, std::string_view text) {
    if ((data_.flags & kIsUnicode) == 0 && !IsAscii(text)) {
        // An 8-bit link cannot hold this text in every code page: the link becomes Unicode.
        for (int i = 0; i < kLinkStringCount; ++i) {
            if (data_.strings[i]) {
                std::vector<std::uint8_t> wide;
                PutUtf16(wide, Utf8ToUtf16(*data_.strings[i]));
                data_.strings[i] = std::string(wide.begin(), wide.end());
            }
        }
        data_.flags |= kIsUnicode;
    }
    std::string encoded;
    if ((data_.flags & kIsUnicode) != 0) {
        std::vector<std::uint8_t> wide;
        PutUtf16(wide, Utf8ToUtf16(text));
        encoded.assign(wide.begin(), wide.end());
        if (encoded.size() / 2 > 0xFFFF) {
            return kEInvalidArg;
        }
    } else {
        encoded = text;
        if (encoded.size() > 0xFFFF) {
            return kEInvalidArg;
        }
    }
    data_.strings[which] = std::move(encoded);
    return kSOk;
}

HResult ShellLink::SetPath(std::string_view path) {
    if (path.empty() || path.size() >= kMaxPath) {
        return kEInvalidArg;
    }
    const std::string target(path);
    // The new target replaces everything that described the old one.
    data_.flags &= ~(kHasLinkTargetIdList | kHasExpString | kHasDarwinId | kForceNoLinkInfo);
    data_.idList.clear();
    std::erase_if(data_.extraBlocks, [](const LinkExtraBlock& block) {
        return std::find(std::begin(kTargetBlocks), std::end(kTargetBlocks), block.signature) !=
               std::end(kTargetBlocks);
    });
    data_.linkInfo = BuildLinkInfo(target);
    data_.linkInfoPath = data_.linkInfo.empty() ? std::string() : target;
    data_.strings[kLinkRelativePath].reset();
    if (data_.linkInfo.empty()) {
        // A target without a drive or share is only a relative path.
        if (const HResult result = SetString(kLinkRelativePath, target); Failed(result)) {
            return result;
        }
    }
    // What the header says about the target: its attributes, time and size, when it exists.
    data_.fileAttributes = 0;
    data_.creationTime = data_.accessTime = data_.writeTime = 0;
    data_.fileSize = 0;
    FindData found;
    if (target.find_first_of("*?") == std::string::npos && FindHandle::First(target, found)) {
        data_.fileAttributes = found.attributes;
        data_.fileSize = static_cast<std::uint32_t>(found.size);
        std::int64_t written = 0;
        if (GetLastWriteTime(target, written)) {
            data_.writeTime = static_cast<std::uint64_t>(written);
        }
    }
    target_ = target;
    return kSOk;
}

std::string ShellLink::GetPath() const {
    if (!data_.linkInfoPath.empty()) {
        return data_.linkInfoPath;
    }
    return LinkStringText(data_, kLinkRelativePath);
}

HResult ShellLink::SetWorkingDirectory(std::string_view dir) {
    return SetString(kLinkWorkingDir, dir);
}

std::string ShellLink::GetWorkingDirectory() const {
    return LinkStringText(data_, kLinkWorkingDir);
}

HResult ShellLink::SetArguments(std::string_view args) {
    return SetString(kLinkArguments, args);
}

std::string ShellLink::GetArguments() const {
    return LinkStringText(data_, kLinkArguments);
}

HResult ShellLink::SetDescription(std::string_view text) {
    return SetString(kLinkName, text);
}

std::string ShellLink::GetDescription() const {
    return LinkStringText(data_, kLinkName);
}

HResult ShellLink::SetIconLocation(std::string_view path, int index) {
    data_.iconIndex = index;
    if (path.empty()) {
        data_.strings[kLinkIconLocation].reset();
        return kSOk;
    }
    return SetString(kLinkIconLocation, path);
}

std::string ShellLink::GetIconLocation(int* index) const {
    if (index != nullptr) {
        *index = data_.iconIndex;
    }
    return LinkStringText(data_, kLinkIconLocation);
}

HResult ShellLink::SetHotkey(std::uint16_t hotKey) {
    data_.hotKey = hotKey;
    return kSOk;
}

std::uint16_t ShellLink::GetHotkey() const {
    return data_.hotKey;
}

HResult ShellLink::SetShowCmd(int showCommand) {
    data_.showCommand = static_cast<std::uint32_t>(showCommand);
    return kSOk;
}

int ShellLink::GetShowCmd() const {
    return static_cast<int>(data_.showCommand);
}

HResult ShellLink::Load(std::string_view fileName, unsigned mode) {
    File file;
    const unsigned share =
        (mode & kStgmShareDenyWrite) != 0 ? kShareRead : kShareRead | kShareWrite;
    if (!file.Open(fileName, kAccessRead, Creation::kOpenExisting, share)) {
        return HResultFromWin32(GetLastError());
    }
    const std::int64_t size = file.Size();
    if (size < 0) {
        return HResultFromWin32(GetLastError());
    }
    if (size > kMaxLinkFileSize) {
        return HResultFromWin32(kErrorInvalidData);
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (size > 0 && !file.ReadAt(0, bytes.data(), bytes.size())) {
        return HResultFromWin32(GetLastError());
    }
    ShellLinkData loaded;
    if (!ParseShellLink(bytes, loaded)) {
        return HResultFromWin32(kErrorInvalidData);
    }
    data_ = std::move(loaded);
    target_.reset();
    curFile_ = fileName;
    return kSOk;
}

HResult ShellLink::Save(std::string_view fileName, bool remember) {
    const std::string path(fileName.empty() ? std::string_view(curFile_) : fileName);
    if (path.empty()) {
        return kEInvalidArg;
    }
    if (target_ && !data_.linkInfo.empty()) {
        data_.strings[kLinkRelativePath].reset();
        if (const auto relative = RelativeTarget(path, *target_)) {
            if (const HResult result = SetString(kLinkRelativePath, *relative); Failed(result)) {
                return result;
            }
        }
    }
    const std::vector<std::uint8_t> bytes = SerializeShellLink(data_);
    if (!WriteWhole(path, bytes)) {
        return HResultFromWin32(GetLastError());
    }
    if (remember) {
        curFile_ = path;
    }
    return kSOk;
}

HResult CreateShellLink(std::unique_ptr<ShellLink>& link) {
    link.reset(new (std::nothrow) ShellLink);
    return link ? kSOk : kEOutOfMemory;
}

bool ReadShellLinkFile(std::string_view path, ShellLinkData& link) {
    ShellLink reader;
    const HResult result = reader.Load(path, kStgmRead);
    if (Failed(result)) {
        const auto code = static_cast<std::uint32_t>(result);
        SetLastError((code & 0xFFFF0000u) == 0x80070000u ? code & 0xFFFF : kErrorInvalidData);
        return false;
    }
    link = reader.Data();
    return true;
}

}  // namespace platform
