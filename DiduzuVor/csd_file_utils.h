// Path and file functions of the shared library, and its directory search.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class FindHandle;
}

// Creates the folder with every missing parent; true when it exists afterwards. An empty path is
// true.
bool CreateDirectoryTree(const std::string& path);
// The path up to and including its last backslash or slash; empty without a separator.
std::string DirectoryOf(const std::string& path);
// Appends a backslash to a non-empty path that ends in neither separator.
std::string EnsureTrailingSeparator(const std::string& path);
// Deletes the file; a failure is logged as a warning.
bool TryDeleteFile(const std::string& path);
// The low 32 bits of the file's size (the high half is 0).
bool FileSizeOf(const std::string& path, std::uint64_t& size);
// The last-write time in whole seconds since 1 January 1970, UTC.
bool LastWriteTimeOf(const std::string& path, std::int64_t& seconds);

// The entries of a folder that match a wild-card name, one by one.
class CsdFileFind {
public:
    explicit CsdFileFind(std::string pattern);
    CsdFileFind(const CsdFileFind&) = delete;
    CsdFileFind& operator=(const CsdFileFind&) = delete;
    ~CsdFileFind();

    // The next entry's name (without its folder) and whether it is a folder.
    bool Next(std::string& name, bool& isDirectory);
    // The folder part of the pattern, separator included; set by the first Next.
    const std::string& Folder() const { return folder_; }

private:
    std::string pattern_;
    std::string folder_;
    std::unique_ptr<platform::FindHandle> search_;
    bool started_ = false;
};
