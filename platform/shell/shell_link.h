// Shell links: the shell's link object (IShellLinkA with IPersistFile) over ".lnk" files in the
// Shell Link Binary File Format, and the reader and writer of that format.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// COM results, numbered as COM numbers them.
using HResult = std::int32_t;
constexpr HResult kSOk = 0;
constexpr HResult kEFail = static_cast<HResult>(0x80004005u);
constexpr HResult kENoInterface = static_cast<HResult>(0x80004002u);
constexpr HResult kEOutOfMemory = static_cast<HResult>(0x8007000Eu);
constexpr HResult kEInvalidArg = static_cast<HResult>(0x80070057u);
inline bool Failed(HResult result) {
    return result < 0;
}
// The HRESULT that carries a Windows error code (0x8007xxxx), or kEFail for 0.
HResult HResultFromWin32(std::uint32_t code);

// Link flags of the header, as the format numbers them.
constexpr std::uint32_t kHasLinkTargetIdList = 0x1;
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kHasName = 0x4;
constexpr std::uint32_t kHasRelativePath = 0x8;
constexpr std::uint32_t kHasWorkingDir = 0x10;
constexpr std::uint32_t kHasArguments = 0x20;
constexpr std::uint32_t kHasIconLocation = 0x40;
constexpr std::uint32_t kIsUnicode = 0x80;
constexpr std::uint32_t kForceNoLinkInfo = 0x100;
constexpr std::uint32_t kHasExpString = 0x200;
constexpr std::uint32_t kHasDarwinId = 0x1000;

// The five optional strings after the LinkInfo, in the order the file holds them.
enum LinkString : int {
    kLinkName = 0,  // the description
    kLinkRelativePath,
    kLinkWorkingDir,
    kLinkArguments,
    kLinkIconLocation,
    kLinkStringCount,
};

// One extra data block, kept whole: its size, its signature and its data.
struct LinkExtraBlock {
    std::uint32_t signature = 0;
    std::vector<std::uint8_t> bytes;
};

// A link as its file holds it. Parts that a reader does not interpret (the ID list, the
// LinkInfo, extra data) are kept as their bytes, so a link that is loaded and saved again keeps
// them exactly.
struct ShellLinkData {
    std::uint32_t flags = 0;
    std::uint32_t fileAttributes = 0;
    std::uint64_t creationTime = 0;
    std::uint64_t accessTime = 0;
    std::uint64_t writeTime = 0;
    std::uint32_t fileSize = 0;
    std::int32_t iconIndex = 0;
    std::uint32_t showCommand = 1;  // SW_SHOWNORMAL
    std::uint16_t hotKey = 0;
    std::uint16_t reserved1 = 0;
    std::uint32_t reserved2 = 0;
    std::uint32_t reserved3 = 0;

    // The ID list's items and its terminating zero, without the list's size field.
    std::vector<std::uint8_t> idList;
    // The whole LinkInfo structure, and the target path read from it (the local base path, or
    // the network share's name, joined with the common path suffix); empty when there is none.
    std::vector<std::uint8_t> linkInfo;
    std::string linkInfoPath;
    // Each string as the file encodes it: UTF-16LE when kIsUnicode is set, else 8-bit; none
    // when its flag is clear.
    std::optional<std::string> strings[kLinkStringCount];
    std::vector<LinkExtraBlock> extraBlocks;
    // Whatever follows the terminal block.
    std::vector<std::uint8_t> trailing;
};

// The format's reader and writer below are Linux's own: on Windows the shell reads and writes
// link files itself.
//
// Reads a link file's bytes; false when they are not a link or a structure does not fit in
// them. Every size and offset is checked against what holds it.
bool ParseShellLink(std::span<const std::uint8_t> bytes, ShellLinkData& link);
// The bytes of a link file.
std::vector<std::uint8_t> SerializeShellLink(const ShellLinkData& link);

// The LinkInfo structure that names a target on a drive ("C:\...") or a network share
// ("\\server\share\..."); empty for any other target.
std::vector<std::uint8_t> BuildLinkInfo(const std::string& target);
// A string as a link stores it: UTF-16LE for a Unicode link, else the 8-bit text.
std::string EncodeLinkString(std::string_view text, bool unicode);

// A string of a link as 8-bit text (UTF-8 from a Unicode link), or empty when it is absent.
std::string LinkStringText(const ShellLinkData& link, LinkString which);

// IPersistFile: a link loaded from and saved to its file.
class IPersistFile {
public:
    virtual ~IPersistFile() = default;
    // Reads the link's file; mode is the STGM access and sharing of the open (read-write and
    // deny-write as the shell opens a link it means to change).
    virtual HResult Load(std::string_view fileName, unsigned mode) = 0;
    // Writes the link to the file; with remember, that file becomes the link's current file.
    virtual HResult Save(std::string_view fileName, bool remember) = 0;
    virtual std::string GetCurFile() const = 0;
};

// STGM modes of IPersistFile::Load.
enum StorageMode : unsigned {
    kStgmRead = 0x0,
    kStgmReadWrite = 0x2,
    kStgmShareDenyWrite = 0x20,
};

// IShellLinkA: the link's properties, with 8-bit strings.
class IShellLink {
public:
    virtual ~IShellLink() = default;
    virtual HResult SetPath(std::string_view path) = 0;
    virtual std::string GetPath() const = 0;
    virtual HResult SetWorkingDirectory(std::string_view dir) = 0;
    virtual std::string GetWorkingDirectory() const = 0;
    virtual HResult SetArguments(std::string_view args) = 0;
    virtual std::string GetArguments() const = 0;
    virtual HResult SetDescription(std::string_view text) = 0;
    virtual std::string GetDescription() const = 0;
    virtual HResult SetIconLocation(std::string_view path, int index) = 0;
    virtual std::string GetIconLocation(int* index) const = 0;
    virtual HResult SetHotkey(std::uint16_t hotKey) = 0;
    virtual std::uint16_t GetHotkey() const = 0;
    virtual HResult SetShowCmd(int showCommand) = 0;
    virtual int GetShowCmd() const = 0;
    // The object's IPersistFile, or none when it has no such interface.
    virtual IPersistFile* QueryPersistFile() = 0;
};

// The shell's link object (CLSID_ShellLink).
class ShellLink final : public IShellLink, public IPersistFile {
public:
    ShellLink() { data_.flags = kIsUnicode; }

    HResult SetPath(std::string_view path) override;
    std::string GetPath() const override;
    HResult SetWorkingDirectory(std::string_view dir) override;
    std::string GetWorkingDirectory() const override;
    HResult SetArguments(std::string_view args) override;
    std::string GetArguments() const override;
    HResult SetDescription(std::string_view text) override;
    std::string GetDescription() const override;
    HResult SetIconLocation(std::string_view path, int index) override;
    std::string GetIconLocation(int* index) const override;
    HResult SetHotkey(std::uint16_t hotKey) override;
    std::uint16_t GetHotkey() const override;
    HResult SetShowCmd(int showCommand) override;
    int GetShowCmd() const override;
    IPersistFile* QueryPersistFile() override { return this; }

    HResult Load(std::string_view fileName, unsigned mode) override;
    HResult Save(std::string_view fileName, bool remember) override;
    std::string GetCurFile() const override { return curFile_; }

    // The link as its file holds it (on Windows only the properties above, as UTF-8 text).
    const ShellLinkData& Data() const { return data_; }

private:
    HResult SetString(LinkString which, std::string_view text);

    ShellLinkData data_;
    std::string curFile_;
    // The target given to SetPath; its relative path is made anew when the link is saved,
    // because it depends on where the link lies.
    std::optional<std::string> target_;
};

// CoCreateInstance of CLSID_ShellLink: a new, empty link.
HResult CreateShellLink(std::unique_ptr<ShellLink>& link);

// Reads a link file; false with the last error set when it cannot be read or is no link.
// Linux only.
bool ReadShellLinkFile(std::string_view path, ShellLinkData& link);

}  // namespace platform
