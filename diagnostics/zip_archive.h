// The diagnostic bundle's zip writer: a new archive, files added one at a time (deflated unless
// their names say they are compressed already), and the central directory written on close.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

// Results of the writer; 0 is success.
enum ZipResult : std::uint32_t {
    kZipOk = 0,
    kZipOpenFailed = 0x200,        // a file could not be opened or created
    kZipNoMemory = 0x300,          // no memory
    kZipWriteFailed = 0x400,       // writing the archive failed
    kZipBadArguments = 0x10000,    // no archive, an empty or too long name, no source
    kZipSizeExceeded = 0x30000,    // a size or offset does not fit the archive's 32-bit fields
    kZipFailedState = 0x40000,     // the archive failed earlier
    kZipClosed = 0x50000,          // the archive is closed
    kZipNotWriting = 0x80000,      // the handle is not an archive open for writing
    kZipNotSetUp = 0x1000000,      // the writer was used before it was set up
    kZipSeekFailed = 0x2000000,    // repositioning the output failed
    kZipEntryChanged = 0x4000000,  // an entry's size or method changed between the headers
    kZipDeflateError = 0x5000000,  // the deflate encoder reported an internal error
};

// Where an archive goes: a file, or anything else that takes bytes in order and may or may not
// be repositioned (a pipe cannot).
class ZipOutput {
public:
    virtual ~ZipOutput() = default;
    // Writes every byte; false when that fails.
    virtual bool Write(const void* data, std::size_t size) = 0;
    // The position at the start, or -1 when the output cannot be repositioned.
    virtual std::int64_t Position() = 0;
    // Moves to an offset from the start; false when that fails.
    virtual bool Seek(std::int64_t offset) = 0;
};

class CZipArchive;
// Frees an archive without writing its central directory (ZipClose writes it).
struct CZipArchiveDeleter {
    void operator()(CZipArchive* archive) const;
};
using ZipArchivePtr = std::unique_ptr<CZipArchive, CZipArchiveDeleter>;

// Creates the archive file anew (no sharing while it is written). None when it cannot be
// created (the last error is then 0x200) or when a password is given (0x10000): nothing is
// encrypted.
ZipArchivePtr ZipCreate(std::string_view path, const char* password);
// An archive written to an output of the caller's.
ZipArchivePtr ZipCreate(std::unique_ptr<ZipOutput> output);

// Adds the source file under the name (backslashes become slashes). Returns a ZipResult.
std::uint32_t ZipAddFile(CZipArchive* archive, std::string_view name, std::string_view source);

// Writes the central directory and the end record, closes the output and frees the archive.
// A missing archive gives 0x10000.
std::uint32_t ZipClose(ZipArchivePtr archive);

// The result of the writer's latest operation, in any thread.
std::uint32_t ZipGetLastError();
