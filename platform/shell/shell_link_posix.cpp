// The shell's link object: the properties IShellLinkA sets, and IPersistFile's load and save of
// its ".lnk" file.
// Linux only: Windows provides this itself.
#include <algorithm>
#include <new>

#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/files/file.h"
#include "platform/files/file_information.h"
#include "platform/files/file_ops.h"
#include "platform/shell/shell_link.h"

namespace platform {
namespace {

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

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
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

// Whether the open file is a file on a disk; a pipe or device in a link's place is refused with
// 222 rather than read (it may never end, or never begin) or replaced.
bool IsDiskFile(const File& file) {
    if (GetFileType(file) != FileType::kDisk) {
        SetLastError(kErrorBadFileType);
        return false;
    }
    return true;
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
    // What stands there is looked at through an open of it, which neither reads nor writes nor
    // waits; a name looked up before could name something else by the time it is opened.
    if (File existing;
        existing.Open(path, 0, Creation::kOpenExisting, kShareRead | kShareWrite | kShareDelete) &&
        !IsDiskFile(existing)) {
        return false;
    }
    // Written whole beside the link first; a run that ends halfway leaves a name that the
    // next run's recovery knows.
    const std::string temp = TemporaryNameBeside(path);
    if (!file.Open(temp, kAccessWrite, Creation::kCreateNew, kShareNone) ||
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

HResult ShellLink::SetString(LinkString which, std::string_view text) {
    if ((data_.flags & kIsUnicode) == 0 && !IsAscii(text)) {
        // An 8-bit link cannot hold this text in every code page: the link becomes Unicode.
        for (auto& held : data_.strings) {
            if (held) {
                held = EncodeLinkString(*held, true);
            }
        }
        data_.flags |= kIsUnicode;
    }
    const bool unicode = (data_.flags & kIsUnicode) != 0;
    std::string encoded = EncodeLinkString(text, unicode);
    if (encoded.size() / (unicode ? 2 : 1) > 0xFFFF) {
        return kEInvalidArg;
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

HResult ShellLink::Load(std::string_view fileName, unsigned mode) {
    File file;
    const unsigned share =
        (mode & kStgmShareDenyWrite) != 0 ? kShareRead : kShareRead | kShareWrite;
    if (!file.Open(fileName, kAccessRead, Creation::kOpenExisting, share) || !IsDiskFile(file)) {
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
