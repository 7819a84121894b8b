// The zip writer: local headers, stored or raw-deflated data, data descriptors for outputs that
// cannot be repositioned, and the central directory.
#include "diagnostics/zip_archive.h"

#include <strings.h>
#include <zlib.h>

#include <atomic>
#include <ctime>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/calendar.h"
#include "platform/base/text.h"
#include "platform/files/file.h"
#include "platform/files/file_information.h"
#include "platform/files/file_ops.h"

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;
// Written only into central directory headers; kVersionNeeded goes into both header kinds.
constexpr std::uint16_t kVersionMadeBy = 0x0B17;
constexpr std::uint16_t kVersionNeeded = 20;
// Set on every deflated entry; stored entries carry no flags unless the output cannot be
// repositioned.
constexpr std::uint16_t kFlagMaximumCompression = 0x2;
constexpr std::uint16_t kFlagDataDescriptor = 0x8;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
constexpr std::uint16_t kExtendedTimestampId = 0x5455;
// Fixed part of a local header: signature 4, version, flags, method, time and date 10, CRC and
// both sizes 12, name and extra lengths 4, giving 30; FinishLocalHeader rewrites exactly these
// bytes.
constexpr std::size_t kLocalHeaderSize = 30;
// Local timestamp field: 2-byte id, 2-byte length, one flag byte and three 4-byte times, 17 in
// all, of which 13 follow the length.
constexpr std::size_t kLocalExtraSize = 17;
// Central timestamp field: id, length, flag byte and the modification time only, 2 + 2 + 1 + 4 =
// 9.
constexpr std::size_t kCentralExtraSize = 9;
// AddFile rejects longer names.
constexpr std::size_t kMaxNameLength = 259;
constexpr int kDeflateLevel = 8;
// 256 KiB, the size of the read and deflate buffers and the limit of the pending output buffer.
constexpr std::size_t kBlockSize = 256 * 1024;
// Every size and offset the archive records goes into a 32-bit field, so anything above this gives
// kZipSizeExceeded.
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
// The Windows attributes that travel with an entry: read-only, hidden, system, folder, archive.
constexpr std::uint32_t kKeptAttributes = 0x37;

// Shared by every archive and thread; only the public Zip functions write it, through Result.
std::atomic<std::uint32_t> lastResult{kZipOk};

std::uint32_t Result(std::uint32_t code) {
    lastResult = code;
    return code;
}

// Little-endian: Put32 of 0x11223344 appends the bytes 44 33 22 11.
void Put16(std::string& bytes, std::uint32_t value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& bytes, std::uint32_t value) {
    Put16(bytes, value & 0xFFFF);
    Put16(bytes, value >> 16);
}

// Output over a file; its position decides in the CZipArchive constructor whether the archive
// treats it as repositionable.
class FileOutput : public ZipOutput {
public:
    explicit FileOutput(platform::File file) : file_(std::move(file)) {}
    bool Write(const void* data, std::size_t size) override { return file_.Write(data, size); }
    std::int64_t Position() override { return file_.Position(); }
    bool Seek(std::int64_t offset) override { return file_.Seek(offset); }

private:
    platform::File file_;
};

// One entry's values, used for its local header, its data descriptor and its central directory
// header.
struct CentralRecord {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = kMethodStored;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t size = 0;
    std::uint32_t externalAttributes = 0;
    // Offset of the entry's local header from the start of the output, startOffset included.
    std::uint32_t localOffset = 0;
    std::uint32_t modificationTime = 0;  // Unix time, for the central extra field
};

// MS-DOS time and date of a UTC FILETIME, without conversion to local time. DOS dates run from
// 1980 to 2107; times outside are held at the nearest end.
void DosTimeOf(std::int64_t fileTime, std::uint16_t& dosTime, std::uint16_t& dosDate) {
    const std::time_t seconds = platform::FileTimeToUnixTime(fileTime);
    std::tm parts{};
    platform::ToUtcTime(seconds, parts);
    const int year = parts.tm_year + 1900;
    if (year < 1980) {
        // Month 1, day 1 of the first DOS year, value 33.
        dosDate = (1 << 5) | 1;
        dosTime = 0;
        return;
    }
    if (year > 2107) {
        dosDate = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
        // A seconds field of 29 stands for 58 seconds, the last value it can hold.
        dosTime = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    dosDate =
        static_cast<std::uint16_t>((year - 1980) * 512 + (parts.tm_mon + 1) * 32 + parts.tm_mday);
    // Seconds are kept in 2-second steps: 10:30:45 gives 10*2048 + 30*32 + 22 = 21462.
    dosTime =
        static_cast<std::uint16_t>(parts.tm_hour * 2048 + parts.tm_min * 32 + parts.tm_sec / 2);
}

// Names of formats that are compressed already, so deflating them again gains nothing.
bool IsStoredName(const std::string& name) {
    static constexpr const char* kStoredExtensions[] = {".Z",   ".zip", ".zoo", ".arc",
                                                        ".lzh", ".arj", ".gz",  ".tgz"};
    // Only the part from the last dot on is compared, case-insensitively: "logs.tar.gz" matches
    // ".gz", "DATA.ZIP" matches ".zip", and "readme" has no dot and is deflated.
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos) {
        return false;
    }
    const std::string extension = name.substr(dot);
    for (const char* stored : kStoredExtensions) {
        if (strcasecmp(extension.c_str(), stored) == 0) {
            return true;
        }
    }
    return false;
}

// Whether the file is a Windows program: an "MZ" header whose new header lies inside the file
// and carries one of the known signatures (PE, NE, LE, or MZ again).
bool IsExecutable(platform::File& source, std::uint64_t size) {
    unsigned char header[64];
    // Files of 40 bytes or less are never taken as programs; the 4 bytes at offset 60 give the new
    // header's offset.
    if (size <= 40 || !source.ReadAt(0, header, 2) || header[0] != 'M' || header[1] != 'Z' ||
        !source.ReadAt(60, header + 60, 4)) {
        return false;
    }
    const std::uint64_t newHeader = platform::ReadLittleEndian32(header + 60);
    // Example: a 1000-byte file with its new header at 128 passes, since 128 + 52 = 180 is below
    // 1000.
    if (newHeader + 52 >= size) {
        return false;
    }
    unsigned char signature[4];
    if (!source.ReadAt(static_cast<std::int64_t>(newHeader), signature, 4)) {
        return false;
    }
    const std::uint32_t value = platform::ReadLittleEndian32(signature);
    // The four bytes must equal one of the values exactly as a little-endian 32-bit number, two
    // high bytes included.
    return value == 0x00004550 || value == 0x0000454E || value == 0x0000454C || value == 0x00005A4D;
}

}  // namespace

class CZipArchive {
public:
    // startOffset lets the archive begin wherever the output already stands; every offset written
    // into the archive adds it to written.
    explicit CZipArchive(std::unique_ptr<ZipOutput> output) : file(std::move(output)) {
        const std::int64_t position = file->Position();
        // A negative position marks an output that cannot be repositioned; entries then carry data
        // descriptors and startOffset is 0.
        seekable = position >= 0;
        startOffset = seekable ? position : 0;
        pending.reserve(kBlockSize);
    }

    std::uint32_t AddFile(std::string_view name, std::string_view source);
    std::uint32_t Close();

private:
    // Appends bytes to the archive through the buffer; written counts them.
    bool Emit(const void* data, std::size_t size);
    bool Emit(const std::string& bytes) { return Emit(bytes.data(), bytes.size()); }
    bool FlushPending();
    std::uint32_t CopyData(platform::File& source, CentralRecord& record);
    std::uint32_t FinishLocalHeader(const CentralRecord& record, std::uint64_t headerAt);
    static std::string LocalHeader(const CentralRecord& record, std::uint32_t accessTime,
                                   std::uint32_t creationTime);

    std::unique_ptr<ZipOutput> file;
    std::int64_t startOffset = 0;
    // Counts every byte handed to Emit, buffered or not, so startOffset + written is where the
    // next byte lands once pending is flushed.
    std::uint64_t written = 0;
    std::vector<CentralRecord> entries;
    // Set only when a seek fails; from then on AddFile refuses every entry and Close moves to the
    // end before writing the directory.
    std::uint32_t failed = kZipOk;
    bool closed = false;
    bool seekable = false;
    // Bytes accepted by Emit but not yet written, never more than kBlockSize.
    std::string pending;
};

bool CZipArchive::FlushPending() {
    if (pending.empty()) {
        return true;
    }
    const bool ok = file->Write(pending.data(), pending.size());
    // Emptied whether or not the write worked, so a failed flush drops these bytes; only the
    // result tells the caller.
    pending.clear();
    return ok;
}

bool CZipArchive::Emit(const void* data, std::size_t size) {
    // Counted before anything is written, so written moves on even when the write fails.
    written += size;
    // Example: with 200 KiB pending, 100 KiB more flushes the 200 KiB and buffers the 100 KiB; 300
    // KiB on an empty buffer is written directly; exactly 256 KiB on an empty buffer is buffered
    // and flushed by the next Emit.
    if (pending.size() + size > kBlockSize) {
        if (!FlushPending()) {
            return false;
        }
        if (size >= kBlockSize) {
            return file->Write(data, size);
        }
    }
    pending.append(static_cast<const char*>(data), size);
    return true;
}

std::string CZipArchive::LocalHeader(const CentralRecord& record, std::uint32_t accessTime,
                                     std::uint32_t creationTime) {
    std::string header;
    Put32(header, kLocalHeaderSignature);
    Put16(header, kVersionNeeded);
    Put16(header, record.flags);
    Put16(header, record.method);
    Put16(header, record.dosTime);
    Put16(header, record.dosDate);
    // When AddFile first builds the header the CRC and both sizes are still 0; FinishLocalHeader
    // later rewrites them or writes a data descriptor after the data.
    Put32(header, record.crc);
    Put32(header, record.compressedSize);
    Put32(header, record.size);
    Put16(header, static_cast<std::uint32_t>(record.name.size()));
    Put16(header, kLocalExtraSize);
    header += record.name;
    Put16(header, kExtendedTimestampId);
    Put16(header, kLocalExtraSize - 4);
    header += '\x07';
    // The three times are Unix seconds; FinishLocalHeader passes 0 for the last two but keeps only
    // the first 30 bytes, so the times written by AddFile stay in place.
    Put32(header, record.modificationTime);
    Put32(header, accessTime);
    Put32(header, creationTime);
    return header;
}

std::uint32_t CZipArchive::CopyData(platform::File& source, CentralRecord& record) {
    // Allocated per entry; a failed allocation is reported as kZipNoMemory instead of propagating.
    std::vector<unsigned char> in;
    std::vector<unsigned char> out;
    try {
        in.resize(kBlockSize);
        out.resize(kBlockSize);
    } catch (const std::bad_alloc&) {
        return kZipNoMemory;
    }
    z_stream stream{};
    const bool deflating = record.method == kMethodDeflated;
    if (deflating) {
        // Raw deflate (negative window bits): the archive's own headers carry CRC and sizes.
        const int init =
            deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
        if (init != Z_OK) {
            return init == Z_MEM_ERROR ? kZipNoMemory : kZipNotSetUp;
        }
    }
    // Ends the deflate stream on every return path, the error returns inside the loop included.
    struct StreamEnd {
        z_stream* stream;
        bool active;
        ~StreamEnd() {
            if (active) {
                deflateEnd(stream);
            }
        }
    } streamEnd{&stream, deflating};

    std::uint64_t size = 0;
    std::uint64_t compressed = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    for (bool end = false; !end;) {
        std::size_t got = 0;
        if (!source.Read(in.data(), in.size(), &got)) {
            return kZipOpenFailed;
        }
        // A read of 0 bytes marks the end, and that pass still runs deflate with Z_FINISH to flush
        // what zlib holds.
        end = got == 0;
        size += got;
        // Counted as read, so a source that grew past 32-bit range after AddFile checked its size
        // is still caught.
        if (size > kMax32) {
            return kZipSizeExceeded;
        }
        crc = crc32(crc, in.data(), static_cast<uInt>(got));
        // Stored data goes out unchanged, so its compressed size equals its size.
        if (!deflating) {
            compressed += got;
            if (got > 0 && !Emit(in.data(), got)) {
                return kZipWriteFailed;
            }
            continue;
        }
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(got);
        int status = Z_OK;
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            status = deflate(&stream, end ? Z_FINISH : Z_NO_FLUSH);
            // Only Z_STREAM_ERROR aborts; other statuses go on through the loop condition.
            if (status == Z_STREAM_ERROR) {
                return kZipDeflateError;
            }
            const std::size_t produced = out.size() - stream.avail_out;
            compressed += produced;
            if (produced > 0 && !Emit(out.data(), produced)) {
                return kZipWriteFailed;
            }
        } while (stream.avail_out == 0 || (end && status != Z_STREAM_END));
    }
    // The output position after the data must fit in 32 bits too, as the next local offset and the
    // directory offset are taken from it.
    if (compressed > kMax32 || startOffset + written > kMax32) {
        return kZipSizeExceeded;
    }
    // The record is filled only on success; on failure it keeps the zeros of its local header.
    record.crc = static_cast<std::uint32_t>(crc);
    record.size = static_cast<std::uint32_t>(size);
    record.compressedSize = static_cast<std::uint32_t>(compressed);
    return kZipOk;
}

std::uint32_t CZipArchive::FinishLocalHeader(const CentralRecord& record, std::uint64_t headerAt) {
    if (!seekable) {
        // The header cannot be rewritten: a data descriptor after the data carries the values.
        std::string descriptor;
        Put32(descriptor, kDataDescriptorSignature);
        Put32(descriptor, record.crc);
        Put32(descriptor, record.compressedSize);
        Put32(descriptor, record.size);
        return Emit(descriptor) ? kZipOk : kZipWriteFailed;
    }
    // Everything before the header has to reach the output before seeking back into it.
    if (!FlushPending()) {
        return kZipWriteFailed;
    }
    // Only the fixed 30 bytes are rewritten; the name and timestamp field behind them stay as
    // first written, and the header keeps its length.
    std::string fixed = LocalHeader(record, 0, 0).substr(0, kLocalHeaderSize);
    if (!file->Seek(startOffset + static_cast<std::int64_t>(headerAt))) {
        // A failed move leaves the output position unknown, so the archive is marked failed.
        failed = kZipSeekFailed;
        return kZipSeekFailed;
    }
    const bool rewritten = file->Write(fixed.data(), fixed.size());
    // Goes back to the end, startOffset + written, which after the flush is where the output ends.
    if (!file->Seek(startOffset + static_cast<std::int64_t>(written))) {
        failed = kZipSeekFailed;
        return kZipSeekFailed;
    }
    return rewritten ? kZipOk : kZipWriteFailed;
}

std::uint32_t CZipArchive::AddFile(std::string_view name, std::string_view sourcePath) {
    if (failed != kZipOk) {
        return kZipFailedState;
    }
    if (closed) {
        return kZipClosed;
    }
    if (name.empty() || name.size() > kMaxNameLength || sourcePath.empty()) {
        return kZipBadArguments;
    }
    // The end record counts entries in 16 bits, and the new local header's offset must fit the
    // 32-bit localOffset.
    if (entries.size() >= 0xFFFF || startOffset + written > kMax32) {
        return kZipSizeExceeded;
    }
    CentralRecord record;
    record.name = std::string(name);
    // Names are stored with slashes: "logs\a.txt" becomes "logs/a.txt".
    for (char& c : record.name) {
        if (c == '\\') {
            c = '/';
        }
    }
    record.method = IsStoredName(record.name) ? kMethodStored : kMethodDeflated;

    platform::File source;
    if (!source.Open(sourcePath, platform::kAccessRead, platform::Creation::kOpenExisting,
                     platform::kShareRead)) {
        return kZipOpenFailed;
    }
    platform::FileInformation info;
    if (!platform::GetFileInformationByHandle(source, info)) {
        return kZipOpenFailed;
    }
    if (info.size > kMax32) {
        return kZipSizeExceeded;
    }
    const bool readOnly = (info.attributes & platform::kAttrReadOnly) != 0;
    const bool folder = (info.attributes & platform::kAttrDirectory) != 0;
    // The mode word fills the high half of the external attributes; a writable file that is no
    // program gets 0x8180, and with normal attributes the whole value is 0x81800000.
    std::uint32_t mode = folder ? 0x4100 : 0x8100;
    if (!readOnly) {
        mode |= 0x0080;
    }
    if (!folder && IsExecutable(source, info.size)) {
        mode |= 0x0040;
    }
    const std::uint32_t windowsAttributes =
        info.attributes == platform::kAttrNormal ? 0 : info.attributes & kKeptAttributes;
    record.externalAttributes = mode << 16 | windowsAttributes;
    DosTimeOf(info.lastWriteTime, record.dosTime, record.dosDate);
    // Truncated to 32 bits for the timestamp fields.
    record.modificationTime =
        static_cast<std::uint32_t>(platform::FileTimeToUnixTime(info.lastWriteTime));
    record.flags = record.method == kMethodDeflated ? kFlagMaximumCompression : 0;
    if (!seekable) {
        record.flags |= kFlagDataDescriptor;
    }
    // The offset check above keeps this cast within range.
    record.localOffset = static_cast<std::uint32_t>(startOffset + written);

    // Relative to startOffset, as FinishLocalHeader expects.
    const std::uint64_t headerAt = written;
    const std::string header = LocalHeader(
        record, static_cast<std::uint32_t>(platform::FileTimeToUnixTime(info.lastAccessTime)),
        static_cast<std::uint32_t>(platform::FileTimeToUnixTime(info.creationTime)));
    if (!Emit(header)) {
        return kZipWriteFailed;
    }
    // Copying starts at the first byte whatever position IsExecutable's reads left behind.
    if (!source.Seek(0)) {
        return kZipOpenFailed;
    }
    // On failure from here on the entry is not added to entries, so the central directory leaves
    // it out, though its header and any data already emitted stay in the output.
    if (const std::uint32_t copied = CopyData(source, record); copied != kZipOk) {
        return copied;
    }
    // Closed before the header is finished, which needs only the record.
    source.Close();
    if (const std::uint32_t finished = FinishLocalHeader(record, headerAt); finished != kZipOk) {
        return finished;
    }
    // Recorded only once its data and header values are complete.
    entries.push_back(std::move(record));
    return kZipOk;
}

std::uint32_t CZipArchive::Close() {
    if (closed) {
        return kZipClosed;
    }
    // Set before anything else, so a second Close returns kZipClosed even when this one fails.
    closed = true;
    if (failed != kZipOk && seekable) {
        // A failed move may have left the output anywhere: the directory goes after the data.
        FlushPending();
        file->Seek(startOffset + static_cast<std::int64_t>(written));
    }
    // Absolute offset, so the end record points correctly even when the archive began partway into
    // the output.
    const std::uint64_t directoryAt = startOffset + written;
    std::string directory;
    // Headers follow the order of the AddFile calls, each with the same flags, method, times, CRC
    // and sizes as its local header.
    for (const CentralRecord& record : entries) {
        Put32(directory, kCentralHeaderSignature);
        Put16(directory, kVersionMadeBy);
        Put16(directory, kVersionNeeded);
        Put16(directory, record.flags);
        Put16(directory, record.method);
        Put16(directory, record.dosTime);
        Put16(directory, record.dosDate);
        Put32(directory, record.crc);
        Put32(directory, record.compressedSize);
        Put32(directory, record.size);
        Put16(directory, static_cast<std::uint32_t>(record.name.size()));
        Put16(directory, kCentralExtraSize);
        Put16(directory, 0);  // comment
        Put16(directory, 0);  // disk number start
        Put16(directory, 0);  // internal attributes: binary
        Put32(directory, record.externalAttributes);
        Put32(directory, record.localOffset);
        directory += record.name;
        Put16(directory, kExtendedTimestampId);
        Put16(directory, kCentralExtraSize - 4);
        directory += '\x07';
        Put32(directory, record.modificationTime);
    }
    // On this failure nothing of the directory is emitted, and the output is released only when
    // the archive is freed.
    if (directoryAt + directory.size() > kMax32) {
        return kZipSizeExceeded;
    }
    std::string end;
    Put32(end, kEndSignature);
    // Both disk numbers are 0: the archive is a single disk.
    Put16(end, 0);
    Put16(end, 0);
    // Entries on this disk and in total are the same count, which AddFile keeps below 0xFFFF.
    Put16(end, static_cast<std::uint32_t>(entries.size()));
    Put16(end, static_cast<std::uint32_t>(entries.size()));
    Put32(end, static_cast<std::uint32_t>(directory.size()));
    Put32(end, static_cast<std::uint32_t>(directoryAt));
    Put16(end, 0);
    // Each step runs only when the one before succeeded, so a failed directory write also leaves
    // out the end record.
    const bool ok = Emit(directory) && Emit(end) && FlushPending();
    // Releases the output once the last bytes are out.
    file.reset();
    return ok ? kZipOk : kZipWriteFailed;
}

ZipArchivePtr ZipCreate(std::unique_ptr<ZipOutput> output) {
    if (!output) {
        // lastResult records why no archive was made.
        Result(kZipBadArguments);
        return nullptr;
    }
    Result(kZipOk);
    return ZipArchivePtr(new CZipArchive(std::move(output)));
}

ZipArchivePtr ZipCreate(std::string_view path, const char* password) {
    // An empty string counts as no password, the same as null.
    if (password != nullptr && *password != '\0') {
        Result(kZipBadArguments);
        return nullptr;
    }
    platform::File file;
    // Creation always replaces an existing file at the path.
    if (path.empty() || !file.Open(path, platform::kAccessWrite, platform::Creation::kCreateAlways,
                                   platform::kShareNone)) {
        Result(kZipOpenFailed);
        return nullptr;
    }
    return ZipCreate(std::make_unique<FileOutput>(std::move(file)));
}

std::uint32_t ZipAddFile(CZipArchive* archive, std::string_view name, std::string_view source) {
    if (archive == nullptr) {
        // Every call stores its result, so ZipGetLastError reports the latest one.
        return Result(kZipBadArguments);
    }
    return Result(archive->AddFile(name, source));
}

// The parameter owns the archive, which is freed when this returns, whatever Close reports.
std::uint32_t ZipClose(ZipArchivePtr archive) {
    if (!archive) {
        return Result(kZipBadArguments);
    }
    return Result(archive->Close());
}

// Defined here, where CZipArchive is complete, so the header can declare ZipArchivePtr with the
// type left incomplete.
void CZipArchiveDeleter::operator()(CZipArchive* archive) const {
    delete archive;
}

std::uint32_t ZipGetLastError() {
    return lastResult;
}
