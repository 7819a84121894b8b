// LZ expansion: SZDD files through libmspack, over our own descriptors; other files copied.
// Linux only: Windows provides this itself.
#include "platform/files/lz_expand.h"

#include <mspack.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/base/last_error.h"
#include "platform/files/file.h"
#include "platform/files/file_native_posix.h"
#include "platform/files/host_file_posix.h"

namespace platform {
namespace {

// Compared with the first eight bytes of the source in LzCopy; a source that differs there, or
// whose 14-byte header cannot be read, is copied as it is.
constexpr unsigned char kSzddMagic[8] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};
constexpr std::size_t kSzddHeaderSize = 14;
constexpr unsigned char kSzddAlgorithmLzss = 'A';

// What libmspack reads from and writes to: one of our open descriptors. Its "file name" is the
// address of this record, which libmspack hands back to our open unchanged.
struct Stream {
    int fd = -1;
    std::uint64_t written = 0;
    // An input Stream keeps the maximum, so the check in StreamWrite never fires for it; Expand
    // sets the output's limit to the expanded length the header states.
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    // Lets ResultOf tell an overlong expansion from a failing disk, since libmspack reports both
    // as a write error.
    bool overran = false;
    int writeErrno = 0;
};

Stream* AsStream(mspack_file* file) {
    return reinterpret_cast<Stream*>(file);
}

// The name is the Stream address Expand passed to open or extract; the mode is ignored because the
// descriptor is already open, and the call never fails.
mspack_file* StreamOpen(mspack_system*, const char* filename, int) {
    return reinterpret_cast<mspack_file*>(const_cast<char*>(filename));
}

void StreamClose(mspack_file*) {
    // The descriptors belong to the File objects that opened them.
}

// Retries only on EINTR; a short count, 0 at end of file or -1 for any other error goes back to
// libmspack unchanged.
int StreamRead(mspack_file* file, void* buffer, int bytes) {
    for (;;) {
        const ssize_t n = ::read(AsStream(file)->fd, buffer, static_cast<std::size_t>(bytes));
        if (n >= 0 || errno != EINTR) {
            return static_cast<int>(n);
        }
    }
}

int StreamWrite(mspack_file* file, void* buffer, int bytes) {
    Stream* stream = AsStream(file);
    // A damaged file may expand beyond the length its header states; it is refused there
    // rather than allowed to fill the disk.
    if (stream->written + static_cast<std::uint64_t>(bytes) > stream->limit) {
        // None of this buffer is written: with limit 1000 and 900 written, a 200-byte write fails
        // whole instead of writing 100.
        stream->overran = true;
        return -1;
    }
    const char* bytesLeft = static_cast<const char*>(buffer);
    std::size_t remaining = static_cast<std::size_t>(bytes);
    // write may accept fewer bytes than asked, so the loop resumes after what it took; the caller
    // sees either all bytes or -1.
    while (remaining > 0) {
        const ssize_t n = ::write(stream->fd, bytesLeft, remaining);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            stream->writeErrno = errno;
            return -1;
        }
        bytesLeft += n;
        remaining -= static_cast<std::size_t>(n);
    }
    stream->written += static_cast<std::uint64_t>(bytes);
    return bytes;
}

int StreamSeek(mspack_file* file, off_t offset, int mode) {
    const int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET
                       : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR
                                                     : SEEK_END;
    return lseek(AsStream(file)->fd, offset, whence) < 0 ? -1 : 0;
}

off_t StreamTell(mspack_file* file) {
    return lseek(AsStream(file)->fd, 0, SEEK_CUR);
}

void StreamMessage(mspack_file*, const char*, ...) {}

void* StreamAlloc(mspack_system*, std::size_t bytes) {
    return std::malloc(bytes);
}

void StreamFree(void* pointer) {
    std::free(pointer);
}

void StreamCopy(void* source, void* dest, std::size_t bytes) {
    std::memmove(dest, source, bytes);
}

mspack_system streamSystem = {StreamOpen, StreamClose, StreamRead,    StreamWrite,
                              StreamSeek, StreamTell,  StreamMessage, StreamAlloc,
                              StreamFree, StreamCopy,  nullptr};

struct DecompressorDeleter {
    void operator()(msszdd_decompressor* d) const { mspack_destroy_szdd_decompressor(d); }
};

// An open SZDD file of a decompressor, closed with it.
class SzddHeader {
public:
    // A null header means the open failed, and the decompressor's last_error says why.
    SzddHeader(msszdd_decompressor* d, Stream& input)
        : decompressor_(d), header_(d->open(d, reinterpret_cast<const char*>(&input))) {}
    SzddHeader(const SzddHeader&) = delete;
    SzddHeader& operator=(const SzddHeader&) = delete;
    ~SzddHeader() {
        if (header_ != nullptr) {
            decompressor_->close(decompressor_, header_);
        }
    }
    msszddd_header* Get() const { return header_; }

private:
    msszdd_decompressor* decompressor_;
    msszddd_header* header_;
};

long Damaged() {
    SetLastError(kErrorInvalidData);
    return kLzErrorRead;
}

// Memory and write failures keep their own codes; every other libmspack error, read and format
// errors included, counts as damaged data.
long ResultOf(int mspackError, const Stream& output) {
    switch (mspackError) {
        case MSPACK_ERR_NOMEMORY:
            SetLastError(kErrorNotEnoughMemory);
            return kLzErrorGlobalAlloc;
        case MSPACK_ERR_WRITE:
            if (output.overran) {
                return Damaged();
            }
            SetLastErrorFromErrno(output.writeErrno);
            return kLzErrorWrite;
        default:
            return Damaged();
    }
}

// Returns the bytes written or an LzError with the last error set; the header's length bounds the
// output while it is written and must be met at the end.
long Expand(File& in, File& out) {
    std::unique_ptr<msszdd_decompressor, DecompressorDeleter> decompressor(
        mspack_create_szdd_decompressor(&streamSystem));
    if (!decompressor) {
        SetLastError(kErrorNotEnoughMemory);
        return kLzErrorGlobalAlloc;
    }
    Stream input;
    input.fd = host::DescriptorOf(in);
    // Declared after the decompressor so it is destroyed first: closing the header needs the
    // decompressor still alive.
    const SzddHeader header(decompressor.get(), input);
    if (header.Get() == nullptr) {
        // Nothing has been written yet, so the output record passed is empty; a memory failure
        // keeps its code, and other failures count as damaged data.
        return ResultOf(decompressor->last_error(decompressor.get()), Stream{});
    }
    Stream output;
    output.fd = host::DescriptorOf(out);
    // With a stated length of 5000, a truncated file that expands to 4800 passes extract and fails
    // the check below; one that grows past 5000 fails in StreamWrite.
    output.limit = static_cast<std::uint64_t>(header.Get()->length);
    const int error = decompressor->extract(decompressor.get(), header.Get(),
                                            reinterpret_cast<const char*>(&output));
    if (error != MSPACK_ERR_OK) {
        return ResultOf(error, output);
    }
    // The expansion simply stops where a truncated file ends; the header's length tells.
    if (output.written != output.limit) {
        return Damaged();
    }
    return static_cast<long>(output.written);
}

}  // namespace

// The source is examined before the destination is created, so an unopenable source or an unknown
// algorithm leaves any existing destination untouched.
long LzCopy(std::string_view source, std::string_view dest) {
    File in;
    if (!in.Open(source, kAccessRead, Creation::kOpenExisting, kShareRead)) {
        return kLzErrorBadInHandle;
    }
    unsigned char header[kSzddHeaderSize];
    const bool compressed = in.ReadAt(0, header, sizeof header) &&
                            std::memcmp(header, kSzddMagic, sizeof kSzddMagic) == 0;
    if (compressed && header[8] != kSzddAlgorithmLzss) {
        SetLastError(kErrorInvalidData);
        return kLzErrorUnknownAlgorithm;
    }
    File out;
    // kCreateAlways truncates an existing destination, which is why any failure from here on
    // deletes it.
    if (!out.Open(dest, kAccessWrite, Creation::kCreateAlways, kShareRead)) {
        return kLzErrorBadOutHandle;
    }
    long result = 0;
    if (compressed) {
        result = Expand(in, out);
    } else {
        std::uint64_t copied = 0;
        result = host::CopyContent(host::DescriptorOf(in), host::DescriptorOf(out), &copied)
                     ? static_cast<long>(copied)
                     : kLzErrorWrite;
    }
    // The last error is saved across Close and DeleteFile so the caller sees why the expansion
    // failed, not how the cleanup went.
    if (result < 0) {
        const std::uint32_t error = GetLastError();
        out.Close();
        DeleteFile(dest);
        SetLastError(error);
    }
    return result;
}

}  // namespace platform
