// Copying, moving and creating files and folders by Windows path.
#include "platform/files/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>

#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/files/file.h"
#include "platform/files/file_ops_internal.h"
#include "platform/files/host_file_posix.h"
#include "platform/files/pending_renames.h"

namespace platform {
namespace {

// Maps both Windows paths to host paths and stops at the first one that fails to map, which
// ToHostPath signals with an empty result; nothing here sets the last error itself.
bool MapBoth(std::string_view source, std::string_view dest, std::string& sourceHost,
             std::string& destHost) {
    sourceHost = ToHostPath(source);
    if (sourceHost.empty()) {
        return false;
    }
    destHost = ToHostPath(dest);
    return !destHost.empty();
}

// Takes the part after the last '/', or the whole path when it has none, so "/d/notes.txt" gives
// "notes.txt".
std::string NameOf(const std::string& hostPath) {
    const auto slash = hostPath.find_last_of('/');
    return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

// The last component of a Windows path as it was written.
std::string LastComponent(std::string_view path) {
    // Both separators count, so "C:\Data\New.TXT" gives "New.TXT" with its case kept, unlike the
    // resolved host name.
    const auto slash = path.find_last_of("\\/");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool FolderExists(const std::string& hostPath) {
    struct stat st {};
    // stat follows links, so a link that leads to a folder also counts as one.
    return stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Renames within one file system; false with errno kept for the caller.
int RenameHost(const std::string& from, const std::string& to, bool replace) {
    // A plain rename replaces an existing destination in one step.
    if (replace) {
        return ::rename(from.c_str(), to.c_str());
    }
    // With RENAME_NOREPLACE an existing destination fails with EEXIST; EINVAL means the file
    // system does not take the flag, and only that case falls through to the check below.
    const int result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (result == 0 || errno != EINVAL) {
        return result;
    }
    // The file system has no RENAME_NOREPLACE: look, then rename.
    struct stat st {};
    // lstat, so a link at the destination counts as present even when it leads nowhere.
    if (lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

bool MoveAcrossFileSystems(const std::string& sourceHost, const std::string& destHost,
                           const struct stat& sourceStat, bool replace) {
    // Anything that is not a folder is copied through and then its source is unlinked.
    if (!S_ISDIR(sourceStat.st_mode)) {
        if (!host::CopyRegularFile(sourceHost, destHost, replace)) {
            return false;
        }
        ::unlink(sourceHost.c_str());
        return true;
    }
    // A folder is copied whole under a temporary name first, so that the destination appears
    // complete or not at all.
    const std::string temporary = destHost + ".mk-moving-" + std::to_string(getpid());
    if (!host::CopyTree(sourceHost, temporary)) {
        // The copy's error is taken before the clean-up and set again after it, so the caller sees
        // why the copy failed.
        const std::uint32_t error = GetLastError();
        std::error_code ec;
        std::filesystem::remove_all(temporary, ec);
        SetLastError(error);
        return false;
    }
    // The finished tree never replaces anything, whatever replace says; an existing destination
    // gives EEXIST, reported as already existing.
    if (RenameHost(temporary, destHost, false) != 0) {
        const int err = errno;
        std::error_code ec;
        std::filesystem::remove_all(temporary, ec);
        SetLastError(err == EEXIST ? kErrorAlreadyExists : ErrorFromErrno(err));
        return false;
    }
    std::error_code ec;
    // The source tree is removed only once the copy stands under its final name.
    std::filesystem::remove_all(sourceHost, ec);
    return true;
}

bool MoveNow(std::string_view source, std::string_view dest, unsigned flags) {
    std::string sourceHost;
    std::string destHost;
    if (!MapBoth(source, dest, sourceHost, destHost)) {
        return false;
    }
    struct stat sourceStat {};
    // lstat, so a link at the source is moved itself rather than what it leads to.
    if (lstat(sourceHost.c_str(), &sourceStat) != 0) {
        SetLastErrorFromErrno(errno, sourceHost);
        return false;
    }
    // A regular file that another open denies deletion to cannot be moved, and this is reported as
    // a sharing violation.
    if (S_ISREG(sourceStat.st_mode) && host::IsDeleteDenied(sourceHost)) {
        SetLastError(kErrorSharingViolation);
        return false;
    }
    const bool replace = (flags & kMoveReplaceExisting) != 0;
    struct stat destStat {};
    if (lstat(destHost.c_str(), &destStat) == 0) {
        // The destination resolved to the very entry of the source, on the same device with the
        // same inode.
        if (destStat.st_dev == sourceStat.st_dev && destStat.st_ino == sourceStat.st_ino) {
            // The same entry found without regard to case: a rename that changes only the case.
            const std::string literal = host::ParentOf(destHost) + "/" + LastComponent(dest);
            // For source "/d/readme.txt" and dest "C:\d\README.txt", both resolve to one inode;
            // the literal "/d/README.txt" differs, so the entry is renamed to it. When the literal
            // equals the source, nothing needs doing and the move succeeds.
            if (host::ParentOf(sourceHost) == host::ParentOf(destHost) &&
                strcasecmp(NameOf(sourceHost).c_str(), LastComponent(dest).c_str()) == 0) {
                if (literal != sourceHost && ::rename(sourceHost.c_str(), literal.c_str()) != 0) {
                    SetLastErrorFromErrno(errno, literal);
                    return false;
                }
                return true;
            }
        }
        if (!replace) {
            SetLastError(kErrorAlreadyExists);
            return false;
        }
        // Even with replacing allowed, a folder or a read-only file at the destination is refused
        // as access denied.
        if (S_ISDIR(destStat.st_mode) ||
            (S_ISREG(destStat.st_mode) && host::IsReadOnlyMode(destStat.st_mode))) {
            SetLastError(kErrorAccessDenied);
            return false;
        }
        if (S_ISREG(destStat.st_mode) && host::IsDeleteDenied(destHost)) {
            SetLastError(kErrorSharingViolation);
            return false;
        }
    }
    if (RenameHost(sourceHost, destHost, replace) == 0) {
        return true;
    }
    const int err = errno;
    // EXDEV means the two paths lie on different file systems; only kMoveCopyAllowed permits the
    // copy that stands in for the rename.
    if (err == EXDEV) {
        if ((flags & kMoveCopyAllowed) == 0) {
            SetLastError(kErrorNotSameDevice);
            return false;
        }
        return MoveAcrossFileSystems(sourceHost, destHost, sourceStat, replace);
    }
    // Renaming a folder onto a folder that is not empty gives ENOTEMPTY, which is reported like an
    // existing destination.
    if (err == EEXIST || err == ENOTEMPTY) {
        SetLastError(kErrorAlreadyExists);
    } else {
        SetLastErrorFromErrno(err, destHost);
    }
    return false;
}

}  // namespace

bool CopyFile(std::string_view source, std::string_view dest, bool failIfExists) {
    std::string sourceHost;
    std::string destHost;
    if (!MapBoth(source, dest, sourceHost, destHost)) {
        return false;
    }
    // Opening the source as Windows does checks that it exists, is a file and is shared for
    // reading; the copy itself reads it by host path. A file another program still writes (a
    // log shared for reading) can be copied, as on Windows.
    File in;
    if (!in.Open(sourceHost, kAccessRead, Creation::kOpenExisting,
                 kShareRead | kShareWrite | kShareDelete)) {
        return false;
    }
    struct stat destStat {};
    File destHold;
    // lstat, so a link at the destination counts as existing.
    if (lstat(destHost.c_str(), &destStat) == 0) {
        if (failIfExists) {
            SetLastError(kErrorFileExists);
            return false;
        }
        if (S_ISDIR(destStat.st_mode) ||
            (host::ReadStoredAttributes(destHost) & kAttrHidden) != 0) {
            SetLastError(kErrorAccessDenied);
            return false;
        }
        // Held until the copy is in place: refuses a read-only destination and one that another
        // open does not share for writing.
        if (!destHold.Open(destHost, kAccessWrite, Creation::kOpenExisting,
                           kShareRead | kShareWrite | kShareDelete)) {
            return false;
        }
    } else if (!FolderExists(host::ParentOf(destHost))) {
        SetLastError(kErrorPathNotFound);
        return false;
    }
    // Replacing is allowed only when failIfExists is false; in and destHold stay open until the
    // copy returns.
    return host::CopyRegularFile(sourceHost, destHost, !failIfExists);
}

bool MoveFile(std::string_view source, std::string_view dest) {
    // Passing kMoveCopyAllowed lets a move between file systems fall back to copying.
    return MoveFileEx(source, dest, kMoveCopyAllowed);
}

bool MoveFileEx(std::string_view source, std::string_view dest, unsigned flags) {
    if ((flags & kMoveDelayUntilReboot) != 0) {
        // A delayed move only records the rename for later; only the source must be given, and
        // copying cannot be combined with it.
        if ((flags & kMoveCopyAllowed) != 0 || source.empty()) {
            SetLastError(kErrorInvalidParameter);
            return false;
        }
        return RecordPendingRename(source, dest, (flags & kMoveReplaceExisting) != 0);
    }
    // An immediate move needs a destination.
    if (dest.empty()) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    return MoveNow(source, dest, flags);
}

bool CreateDirectory(std::string_view path, FileSecurity security) {
    const std::string host = ToHostPath(path);
    if (host.empty()) {
        return false;
    }
    // The modes are subject to the process umask; kOwnerOnly gives 0700.
    if (::mkdir(host.c_str(), security == FileSecurity::kOwnerOnly ? 0700 : 0777) != 0) {
        const int err = errno;
        // A missing parent folder gives ENOENT, reported as path not found.
        SetLastError(err == ENOENT ? kErrorPathNotFound : ErrorFromErrno(err));
        return false;
    }
    return true;
}

bool FlushFolder(std::string_view path) {
    const std::string host = ToHostPath(path);
    if (host.empty()) {
        return false;
    }
    // O_DIRECTORY makes the open fail on anything that is not a folder; fsync of the folder's
    // descriptor writes out its entries, such as names just created or renamed.
    const host::Fd folder(::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.IsOpen() || fsync(folder.Get()) != 0) {
        SetLastErrorFromErrno(errno, host);
        return false;
    }
    return true;
}

unsigned CurrentProcessNumber() {
    return static_cast<unsigned>(getpid());
}

// For a path resolving to "/d/Photos", removes every entry in /d whose name starts with
// ".Photos.mk-" or "Photos.mk-moving-", and returns how many entries were removed.
int RemoveUnfinishedCopies(std::string_view path) {
    const std::string host = ToHostPath(path);
    const auto slash = host.find_last_of('/');
    // A path that does not map, or has no folder part, removes nothing.
    if (host.empty() || slash == std::string::npos) {
        return 0;
    }
    const std::string folder = host.substr(0, slash);
    const std::string name = host.substr(slash + 1);
    const std::string copying = "." + name + ".mk-";
    const std::string moving = name + ".mk-moving-";
    // Names are gathered first and removed only after closedir, so deleting entries does not
    // disturb the readdir walk.
    std::vector<std::string> found;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string_view entryName(entry->d_name);
            if (entryName.substr(0, copying.size()) == copying ||
                entryName.substr(0, moving.size()) == moving) {
                found.emplace_back(entryName);
            }
        }
        closedir(dir);
    }
    int removed = 0;
    for (const auto& entry : found) {
        std::error_code ec;
        // remove_all counts every file inside a tree, so any result above zero counts the entry
        // once; failures are ignored.
        if (std::filesystem::remove_all(folder + "/" + entry, ec) > 0) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace platform
