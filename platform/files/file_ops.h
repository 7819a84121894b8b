// Windows file and folder operations by path: copy, move, delayed moves, folders, searches,
// temporary names, attributes and last-write times.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/file.h"

namespace platform {

// File attributes, numbered as Windows numbers them.
constexpr std::uint32_t kAttrReadOnly = 0x1;
constexpr std::uint32_t kAttrHidden = 0x2;
constexpr std::uint32_t kAttrSystem = 0x4;
constexpr std::uint32_t kAttrDirectory = 0x10;
constexpr std::uint32_t kAttrArchive = 0x20;
constexpr std::uint32_t kAttrNormal = 0x80;
constexpr std::uint32_t kAttrTemporary = 0x100;
constexpr std::uint32_t kInvalidAttributes = 0xFFFFFFFF;

// Copies a file with its content, mode (so its read-only attribute), stored attributes and
// last-write time. Fails with 80 when the destination exists and failIfExists is set, with 5
// when the destination is a folder, read-only or hidden, with 3 when its folder is missing, and
// 32 when another open denies writing it. The copy is written beside the destination and renamed
// over it, so a failed copy leaves the destination as it was.
bool CopyFile(std::string_view source, std::string_view dest, bool failIfExists);

// Moves a file or a folder. Fails with 183 when the destination exists. Works across file
// systems by copying and then deleting the source (a source that cannot be deleted then stays,
// and the move still succeeds, as on Windows).
bool MoveFile(std::string_view source, std::string_view dest);

enum MoveFlags : unsigned {
    kMoveReplaceExisting = 1,
    kMoveCopyAllowed = 2,
    kMoveDelayUntilReboot = 4,
};

// Deletes what a copy or a move to the path left beside it when its process ended halfway: the
// copy written beside the destination (".NAME.mk-...") and a folder being moved
// ("NAME.mk-moving-..."). Returns how many it deleted.
int RemoveUnfinishedCopies(std::string_view path);
// A new name beside the path for writing its next content in full before it replaces the path
// (".NAME.mk-NUMBER"); RemoveUnfinishedCopies knows it.
std::string TemporaryNameBeside(std::string_view path);

// MoveFile with flags. Without kMoveCopyAllowed a move to another file system fails with 17;
// with kMoveReplaceExisting an existing file (not a folder, not read-only) is replaced.
// With kMoveDelayUntilReboot nothing moves now: the pair is appended to the registry value
// "PendingFileRenameOperations" (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager, see
// pending_renames.h) and `sysroot boot` carries it out; an empty dest then means delete.
// kMoveDelayUntilReboot with kMoveCopyAllowed, or an empty dest without it, fails with 87.
bool MoveFileEx(std::string_view source, std::string_view dest, unsigned flags);

// Creates one folder: 183 when it exists, 3 when its parent is missing. With kOwnerOnly only
// the creating account may look into it or change it.
bool CreateDirectory(std::string_view path, FileSecurity security = FileSecurity::kDefault);

// Makes the entries made or removed in a folder durable, as flushing a file makes its data.
// Where the file system keeps its folders durable itself, there is nothing to do.
bool FlushFolder(std::string_view path);

struct FindData {
    std::string name;  // the file name without its folder
    std::uint32_t attributes = 0;
    std::uint64_t size = 0;
};

// A search of one folder. The last component of the pattern may hold "*" (any run of
// characters) and "?" (one character); it matches names without regard to case, as Windows
// does, and with Windows' rules for dots: "*.*" matches every name, "x.*" matches "x" too, and a
// pattern ending in "." matches names without a dot. There are no short (8.3) names. The
// entries "." and ".." are never returned: every caller skips them. The folder is read when the
// search starts and its entries come in name order, without regard to case.
class FindHandle {
public:
    // The first entry, or none with the last error 2 (nothing matches) or 3 (no such folder).
    static std::unique_ptr<FindHandle> First(std::string_view pattern, FindData& data);
    // The next entry; false with the last error 18 after the last one.
    bool Next(FindData& data);

    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    ~FindHandle() = default;

private:
    explicit FindHandle(std::vector<FindData> entries) : entries_(std::move(entries)) {}
    // The search over the folder's matching entries, sorted by name without regard to case, the
    // first of them in data; none with the last error 2 when there are no entries.
    static std::unique_ptr<FindHandle> Sorted(std::vector<FindData> entries, FindData& data);

    std::vector<FindData> entries_;
    std::size_t next_ = 1;
};

// A temporary file name in the folder: up to three characters of the prefix, the number in
// hexadecimal and ".tmp". Only the low 16 bits of unique count. With unique 0 a free number is
// chosen and the empty file is created; otherwise the name is only built. Empty with the last
// error on failure (267 when the folder does not exist, 206 when the name would not fit in 260
// characters).
std::string GetTempFileName(std::string_view folder, std::string_view prefix, unsigned unique);

// Attributes of a file or folder: read-only from the write bits of the mode (none set), folder
// from the file type, hidden, system, archive and temporary from the extended attribute
// "user.marnock.attributes". A file system without extended attributes keeps no hidden or system
// attribute: setting them succeeds and they read back as clear. kAttrNormal when nothing is set;
// kInvalidAttributes with the last error for a missing file.
std::uint32_t GetFileAttributes(std::string_view path);
bool SetFileAttributes(std::string_view path, std::uint32_t attributes);

// Last-write time as a Windows FILETIME: 100-nanosecond intervals since 1601-01-01 UTC.
bool GetLastWriteTime(std::string_view path, std::int64_t& fileTime);
bool SetLastWriteTime(std::string_view path, std::int64_t fileTime);

}  // namespace platform
