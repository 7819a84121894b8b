// Files opened by Windows path with the Windows creation modes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

enum class Creation {
    kCreateNew,         // fails with 80 when the file exists
    kCreateAlways,      // replaces an existing file
    kOpenExisting,      // fails with 2 when the file does not exist
    kOpenAlways,        // opens, or creates when missing
    kTruncateExisting,  // opens an existing file and empties it
};

enum Access : unsigned { kAccessRead = 1, kAccessWrite = 2 };

// An open file; closed when destroyed. Move-only.
class File {
public:
    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Opens the file of a Windows (or host) path; false with the last error set on failure.
    bool Open(std::string_view path, unsigned access, Creation creation);
    bool IsOpen() const { return fd_ >= 0; }
    // Writes all the bytes; false with the last error set when that fails.
    bool Write(const void* data, std::size_t size);
    bool Write(std::string_view text) { return Write(text.data(), text.size()); }
    void Close();

private:
    int fd_ = -1;
};

// Deletes a file; false with the last error set when that fails.
bool DeleteFile(std::string_view path);
// Removes a folder, which must be empty; false with the last error set when that fails.
bool RemoveDirectory(std::string_view path);

}  // namespace platform
