// The "PendingFileRenameOperations" value: recording, reading and carrying out delayed moves.
// Linux only: Windows carries out delayed renames itself.
#include "platform/files/pending_renames.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>

#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/files/file_ops.h"
#include "platform/files/host_file_posix.h"
#include "platform/registry/registry.h"

namespace platform {
namespace {

// Each path is stored with this prefix in front of it. On reading, it is taken off again only
// where it is present.
constexpr std::string_view kNtPrefix = "\\??\\";

// Writes the text followed by one zero byte, so each path becomes one zero-terminated string of
// the stored multi-string value.
void Append(std::vector<std::uint8_t>& data, std::string_view text) {
    data.insert(data.end(), text.begin(), text.end());
    data.push_back(0);
}

std::string_view WithoutNtPrefix(std::string_view path) {
    if (path.substr(0, kNtPrefix.size()) == kNtPrefix) {
        path.remove_prefix(kNtPrefix.size());
    }
    return path;
}

// Makes writable what is about to be deleted or replaced: at start-up the read-only attribute
// does not stop Windows either.
void MakeWritable(const std::string& host) {
    struct stat st {};
    // lstat does not follow a link, and only regular files are changed. The 07777 mask keeps the
    // permission bits without the file-type bits, then adds owner write.
    if (lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && host::IsReadOnlyMode(st.st_mode)) {
        chmod(host.c_str(), (st.st_mode & 07777) | S_IWUSR);
    }
}

// Returns 0 or a Windows error code. An empty destination means delete. Otherwise the source is
// renamed, and a cross-filesystem move is left to MoveFileEx with copying allowed.
std::uint32_t CarryOut(const PendingRename& rename) {
    const std::string source = ToHostPath(rename.source);
    // An empty host path is taken as a failed conversion, and the error it left is returned.
    if (source.empty()) {
        return GetLastError();
    }
    struct stat st {};
    if (lstat(source.c_str(), &st) != 0) {
        SetLastErrorFromErrno(errno, source);
        return GetLastError();
    }
    if (rename.dest.empty()) {
        MakeWritable(source);
        // The type comes from lstat, so a link to a folder is unlinked rather than passed to
        // rmdir. rmdir removes only an empty folder.
        const int result = S_ISDIR(st.st_mode) ? rmdir(source.c_str()) : unlink(source.c_str());
        if (result != 0) {
            SetLastErrorFromErrno(errno, source);
            return GetLastError();
        }
        return 0;
    }
    const std::string dest = ToHostPath(rename.dest);
    if (dest.empty()) {
        return GetLastError();
    }
    struct stat destStat {};
    const bool destExists = lstat(dest.c_str(), &destStat) == 0;
    // The destination check uses lstat too, so a dangling link there still counts as existing.
    if (destExists && !rename.replaceExisting) {
        return kErrorAlreadyExists;
    }
    if (destExists) {
        MakeWritable(dest);
    }
    if (::rename(source.c_str(), dest.c_str()) == 0) {
        return 0;
    }
    // EXDEV means the two paths are on different filesystems, which rename cannot bridge. Every
    // other failure is final.
    if (errno != EXDEV) {
        SetLastErrorFromErrno(errno, dest);
        return GetLastError();
    }
    unsigned flags = kMoveCopyAllowed;
    if (rename.replaceExisting) {
        flags |= kMoveReplaceExisting;
    }
    return MoveFileEx(rename.source, rename.dest, flags) ? 0 : GetLastError();
}

}  // namespace

std::vector<std::uint8_t> EncodePendingRenames(const std::vector<PendingRename>& renames) {
    std::vector<std::uint8_t> data;
    for (const auto& rename : renames) {
        Append(data, std::string(kNtPrefix) + rename.source);
        if (rename.dest.empty()) {
            Append(data, "");
        } else {
            Append(data,
                   (rename.replaceExisting ? "!" : "") + std::string(kNtPrefix) + rename.dest);
        }
    }
    // The extra zero ends the list. An empty list encodes as that single zero byte.
    data.push_back(0);
    return data;
}

// Splits the bytes at each zero into strings, then reads them as source and destination pairs.
std::vector<PendingRename> DecodePendingRenames(std::span<const std::uint8_t> data) {
    std::vector<std::string> strings;
    std::string current;
    bool open = false;
    for (const std::uint8_t byte : data) {
        // Two zeros in a row yield an empty string. This is how a delete's destination and the
        // final list terminator come through.
        if (byte == 0) {
            strings.push_back(std::move(current));
            current.clear();
            open = false;
        } else {
            current.push_back(static_cast<char>(byte));
            open = true;
        }
    }
    if (open) {
        strings.push_back(std::move(current));  // a last string without its zero
    }
    // The loop needs both strings of a pair, so a trailing source without a destination is
    // dropped.
    std::vector<PendingRename> renames;
    // Sources are never empty, so an empty string where a source belongs ends the list; a
    // destination may be empty (a delete).
    for (std::size_t i = 0; i + 1 < strings.size() && !strings[i].empty(); i += 2) {
        PendingRename rename;
        rename.source = std::string(WithoutNtPrefix(strings[i]));
        std::string_view dest = strings[i + 1];
        if (!dest.empty() && dest.front() == '!') {
            rename.replaceExisting = true;
            dest.remove_prefix(1);
        }
        rename.dest = std::string(WithoutNtPrefix(dest));
        renames.push_back(std::move(rename));
    }
    return renames;
}

// A drive path gets an upper-case drive letter and backslashes, so "c:/tmp/x" becomes "C:\tmp\x".
// Any other path goes through its host form. When that conversion fails, the path is kept as
// given.
std::string FullWindowsPath(std::string_view path) {
    if (IsDrivePath(path)) {
        std::string full(path);
        full[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(full[0])));
        for (char& c : full) {
            c = c == '/' ? '\\' : c;
        }
        return full;
    }
    const std::string host = ToHostPath(path);
    return host.empty() ? std::string(path) : ToWindowsPath(host);
}

bool RecordPendingRename(std::string_view source, std::string_view dest, bool replaceExisting) {
    PendingRename rename;
    rename.source = FullWindowsPath(source);
    rename.dest = dest.empty() ? std::string() : FullWindowsPath(dest);
    // A delete never carries the replace flag, which the encoding could not store for an empty
    // destination.
    rename.replaceExisting = replaceExisting && !dest.empty();
    RegKey key;
    // Create rather than Open, so the first record also makes the key.
    std::uint32_t error = RegKey::Create(RootKey::kLocalMachine, kSessionManagerKey, key);
    if (error == 0) {
        // Decodes the stored list, appends this rename and writes the whole list back in one
        // update.
        error = key.UpdateValue(kPendingRenamesValue, [&](bool exists, std::uint32_t& type,
                                                          std::vector<std::uint8_t>& data, bool*) {
            std::vector<PendingRename> renames;
            if (exists) {
                renames = DecodePendingRenames(data);
            }
            renames.push_back(rename);
            type = kRegMultiSz;
            data = EncodePendingRenames(renames);
            return true;
        });
    }
    if (error != 0) {
        SetLastError(error);
        return false;
    }
    return true;
}

// A missing key, a missing value and a read failure all give an empty list.
std::vector<PendingRename> ReadPendingRenames() {
    RegKey key;
    std::vector<std::uint8_t> data;
    if (RegKey::Open(RootKey::kLocalMachine, kSessionManagerKey, key) != 0 ||
        key.QueryValue(kPendingRenamesValue, nullptr, &data) != 0) {
        return {};
    }
    return DecodePendingRenames(data);
}

std::vector<PendingRenameResult> CarryOutPendingRenames(std::uint32_t& registryError) {
    std::vector<PendingRename> renames;
    RegKey key;
    registryError = RegKey::Open(RootKey::kLocalMachine, kSessionManagerKey, key);
    // No key means nothing was ever recorded, which is not an error.
    if (registryError == kErrorFileNotFound) {
        registryError = 0;
        return {};
    }
    if (registryError == 0) {
        // Taken and cleared at once, so that an operation recorded meanwhile is kept for later.
        registryError = key.UpdateValue(
            kPendingRenamesValue,
            [&](bool exists, std::uint32_t&, std::vector<std::uint8_t>& data, bool* remove) {
                // Without the value, renames stays empty and nothing is carried out.
                if (!exists) {
                    return false;
                }
                renames = DecodePendingRenames(data);
                *remove = true;
                return true;
            });
    }
    std::vector<PendingRenameResult> results;
    // On a registry error no rename is tried, and the caller reads the error from registryError.
    if (registryError != 0) {
        return results;
    }
    // Renames run in recorded order, and one failure does not stop the rest. Each result pairs a
    // rename with its code.
    for (const auto& rename : renames) {
        results.push_back({rename, CarryOut(rename)});
    }
    return results;
}

}  // namespace platform
