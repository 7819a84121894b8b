// Files opened by Windows path with the Windows creation and share modes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

enum class Creation {
    kCreateNew,         // fails with 80 when the file exists
    kCreateAlways,      // replaces an existing file (last error 183 when there was one)
    kOpenExisting,      // fails with 2 when the file does not exist
    kOpenAlways,        // opens, or creates when missing (last error 183 when it existed)
    kTruncateExisting,  // opens an existing file and empties it; needs write access
};

enum Access : unsigned { kAccessRead = 1, kAccessWrite = 2 };

// What other opens of the same file may do while this one is open. Enforced between every open
// of the layer, in this process and in others, with advisory locks on the file: an open whose
// access another open does not share, or that denies an access another open holds, fails with
// 32. DeleteFile, MoveFile and MoveFileEx of a file that is open without kShareDelete fail with
// 32 as well. Programs outside the layer are not held back.
enum ShareMode : unsigned { kShareNone = 0, kShareRead = 1, kShareWrite = 2, kShareDelete = 4 };

// Who may use a file that an open creates. A file that existed keeps what it had.
enum class FileSecurity {
    kDefault,    // as the folder's defaults give it
    kOwnerOnly,  // the creating account alone may read or write it
};

// An open file; closed when destroyed. Move-only.
class File {
public:
    File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Opens the file of a Windows (or host) path; false with the last error set on failure. A
    // folder cannot be opened (5), nor a read-only file for writing (5). The attributes
    // (read-only, hidden, system, temporary) and the security are given to a file that the open
    // creates.
    //
    // In a folder that other accounts may write to (a shared temporary folder), a name there may
    // have been planted for this program to write through: the open then refuses (5) a symbolic
    // link in place of the file, and an existing file that another account owns or that has
    // further hard links. A device or a pipe is opened as it is and never changed.
    bool Open(std::string_view path, unsigned access, Creation creation,
              unsigned share = kShareRead | kShareWrite, unsigned attributes = 0,
              FileSecurity security = FileSecurity::kDefault);
    bool IsOpen() const { return native_ != nullptr; }

    // Reads up to size bytes at the file position; *bytesRead is 0 at the end of the file.
    bool Read(void* data, std::size_t size, std::size_t* bytesRead);
    // Reads exactly size bytes at the offset; false with 38 when the file ends first.
    bool ReadAt(std::int64_t offset, void* data, std::size_t size);
    // Writes all the bytes at the file position; false with the last error set when that fails.
    bool Write(const void* data, std::size_t size);
    bool Write(std::string_view text) { return Write(text.data(), text.size()); }
    // Moves the file position to an offset from the start.
    bool Seek(std::int64_t offset);
    // The file position; -1 with the last error set for a file that cannot be repositioned
    // (a pipe, a terminal).
    std::int64_t Position() const;
    // Cuts the file at the file position.
    bool SetEndOfFile();
    // Writes all the bytes at the offset, leaving the file position where it was.
    bool WriteAt(std::int64_t offset, const void* data, std::size_t size);
    // Writes what the system holds of the file to the disk.
    bool Flush();
    // Writes the file's data to the disk, and of its other facts only what reading the data
    // back needs (not its times): cheaper than Flush where the system can tell the two apart.
    bool FlushData();
    // Sets disk space aside for the file up to the size, so that later writes within it need
    // not grow the file. The content is unchanged; false when the space cannot be had.
    bool Reserve(std::int64_t size);
    // The size in bytes; -1 with the last error set when it cannot be read.
    std::int64_t Size() const;
    void Close();

    // What the system knows the open file by, for the layer's own use: its type is known only
    // to the implementation. None when closed.
    struct Native;
    const Native* GetNative() const { return native_.get(); }

private:
    std::unique_ptr<Native> native_;
};

// Deletes a file; false with the last error set when that fails: 2 or 3 when it is missing, 5
// for a folder or a read-only file, 32 when it is open without kShareDelete.
bool DeleteFile(std::string_view path);
// Removes a folder, which must be empty (145 otherwise); 267 when the path is not a folder.
bool RemoveDirectory(std::string_view path);

}  // namespace platform
