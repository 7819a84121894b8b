// Copying, moving and creating files and folders with CopyFile, MoveFileEx and CreateDirectory;
// attributes, times and temporary names as Windows keeps them.
#include "platform/files/file_native_win32.h"

#include <filesystem>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/wide_win32.h"
#include "platform/files/file_ops.h"
#include "platform/files/file_ops_internal.h"

namespace platform {
namespace {

DWORD AttributesOf(const std::wstring& path) {
    return GetFileAttributesW(path.c_str());
}

// Keeps the thread's last error across clean-up calls that may change it.
class ErrorKeeper {
public:
    ErrorKeeper() : error_(::GetLastError()) {}
    ErrorKeeper(const ErrorKeeper&) = delete;
    ErrorKeeper& operator=(const ErrorKeeper&) = delete;
    ~ErrorKeeper() { ::SetLastError(error_); }

private:
    DWORD error_;
};

}  // namespace

// CopyFile refuses a destination that is read-only or hidden (5), as Windows documents it; the
// attributes are looked at here as well, since Wine run as root would write through them.
// CopyFile writes the destination in place, so a copy that fails halfway would leave it cut:
// over an existing destination the copy is made beside it and then renamed over it. Before that,
// an open for writing that shares everything answers as CopyFile would for the destination
// itself (5 for a read-only file, 32 when another open denies writing); it is closed before the
// rename, which replacing a file that is open may refuse.
bool CopyFile(std::string_view source, std::string_view dest, bool failIfExists) {
    const std::wstring sourceWide = Utf8ToWide(source);
    const std::wstring destWide = Utf8ToWide(dest);
    const DWORD destAttributes = AttributesOf(destWide);
    if (failIfExists || destAttributes == INVALID_FILE_ATTRIBUTES) {
        return CopyFileW(sourceWide.c_str(), destWide.c_str(), failIfExists ? TRUE : FALSE) != 0;
    }
    if ((destAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY)) != 0) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    {
        const WinHandle probe(CreateFileW(destWide.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!probe.IsOpen()) {
            return false;
        }
    }
    const std::wstring beside = Utf8ToWide(TemporaryNameBeside(dest));
    if (!CopyFileW(sourceWide.c_str(), beside.c_str(), TRUE)) {
        return false;
    }
    if (!MoveFileExW(beside.c_str(), destWide.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const ErrorKeeper keep;
        SetFileAttributesW(beside.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(beside.c_str());
        return false;
    }
    return true;
}

bool MoveFile(std::string_view source, std::string_view dest) {
    return MoveFileEx(source, dest, kMoveCopyAllowed);
}

// The flags are numbered as MoveFileEx numbers them. A delayed move is Windows' own: MoveFileEx
// appends it to PendingFileRenameOperations and the next start of the system carries it out.
bool MoveFileEx(std::string_view source, std::string_view dest, unsigned flags) {
    const bool delayed = (flags & kMoveDelayUntilReboot) != 0;
    if (source.empty() || (delayed && (flags & kMoveCopyAllowed) != 0) ||
        (!delayed && dest.empty())) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    DWORD winFlags = 0;
    winFlags |= (flags & kMoveReplaceExisting) != 0 ? MOVEFILE_REPLACE_EXISTING : 0;
    winFlags |= (flags & kMoveCopyAllowed) != 0 ? MOVEFILE_COPY_ALLOWED : 0;
    winFlags |= delayed ? MOVEFILE_DELAY_UNTIL_REBOOT : 0;
    const std::wstring sourceWide = Utf8ToWide(source);
    const std::wstring destWide = Utf8ToWide(dest);
    return MoveFileExW(sourceWide.c_str(), dest.empty() ? nullptr : destWide.c_str(), winFlags) !=
           0;
}

bool CreateDirectory(std::string_view path, FileSecurity security) {
    win32::OwnerOnlySecurity descriptor(security, true);
    if (!descriptor.Ok()) {
        return false;
    }
    return CreateDirectoryW(Utf8ToWide(path).c_str(), descriptor.Attributes()) != 0;
}

// NTFS writes the entries of its folders through its own log, which a FlushFileBuffers of any
// file on the volume writes out, and Windows offers no flush of one folder (flushing the whole
// volume needs administrator rights). So nothing is flushed here: the folder is only opened, so
// that a missing one is still reported.
bool FlushFolder(std::string_view path) {
    const WinHandle folder(CreateFileW(Utf8ToWide(path).c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr));
    return folder.IsOpen();
}

unsigned CurrentProcessNumber() {
    return static_cast<unsigned>(GetCurrentProcessId());
}

int RemoveUnfinishedCopies(std::string_view path) {
    const std::string text(path);
    const auto slash = text.find_last_of("\\/");
    if (slash == std::string::npos) {
        return 0;
    }
    const std::string folder = text.substr(0, slash + 1);
    const std::string name = text.substr(slash + 1);
    int removed = 0;
    for (const std::string& pattern : {"." + name + ".mk-*", name + ".mk-moving-*"}) {
        FindData data;
        std::vector<std::string> found;
        if (auto find = FindHandle::First(folder + pattern, data)) {
            do {
                found.push_back(data.name);
            } while (find->Next(data));
        }
        for (const auto& entry : found) {
            std::error_code ec;
            const std::filesystem::path full(Utf8ToWide(folder + entry));
            std::filesystem::permissions(full, std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add, ec);
            if (std::filesystem::remove_all(full, ec) > 0) {
                ++removed;
            }
        }
    }
    return removed;
}

std::string GetTempFileName(std::string_view folder, std::string_view prefix, unsigned unique) {
    wchar_t name[MAX_PATH + 1] = {};
    const std::wstring folderWide = Utf8ToWide(folder.empty() ? std::string_view(".") : folder);
    if (folderWide.size() > MAX_PATH - 14) {
        SetLastError(kErrorFilenameTooLong);
        return {};
    }
    if (GetTempFileNameW(folderWide.c_str(), Utf8ToWide(prefix.substr(0, 3)).c_str(),
                         unique & 0xFFFF, name) == 0) {
        return {};
    }
    return WideToUtf8(name);
}

std::uint32_t GetFileAttributes(std::string_view path) {
    return GetFileAttributesW(Utf8ToWide(path).c_str());
}

bool SetFileAttributes(std::string_view path, std::uint32_t attributes) {
    return SetFileAttributesW(Utf8ToWide(path).c_str(), attributes) != 0;
}

bool GetLastWriteTime(std::string_view path, std::int64_t& fileTime) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(Utf8ToWide(path).c_str(), GetFileExInfoStandard, &data)) {
        return false;
    }
    fileTime = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
        data.ftLastWriteTime.dwLowDateTime);
    return true;
}

bool SetLastWriteTime(std::string_view path, std::int64_t fileTime) {
    // Backup semantics let a folder be opened as well.
    const WinHandle file(CreateFileW(Utf8ToWide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.IsOpen()) {
        return false;
    }
    FILETIME time{};
    time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(fileTime) & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(fileTime) >> 32);
    return SetFileTime(file.Get(), nullptr, nullptr, &time) != 0;
}

}  // namespace platform
