// Files opened by path with CreateFile, its creation dispositions and share modes; reads, writes
// and flushes on the handle.
#include "platform/files/file_native_win32.h"

#include <sddl.h>

#include <utility>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/wide_win32.h"
#include "platform/files/file_ops.h"

namespace platform {
namespace win32 {

std::wstring CurrentUserSid() {
    std::vector<BYTE> user;
    if (!ReadProcessToken(TokenUser, user)) {
        return {};
    }
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text)) {
        return {};
    }
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

OwnerOnlySecurity::OwnerOnlySecurity(FileSecurity security, bool folder) {
    if (security != FileSecurity::kOwnerOnly) {
        return;
    }
    const std::wstring user = CurrentUserSid();
    if (user.empty()) {
        ok_ = false;
        return;
    }
    // "P": protected, nothing inherited from the folder above. "FA": all file rights. A folder's
    // entries also apply to what is made in it ("OICI").
    const std::wstring inherit = folder ? L"OICI" : L"";
    const std::wstring sddl = L"D:P(A;" + inherit + L";FA;;;" + user + L")(A;" + inherit +
                              L";FA;;;BA)(A;" + inherit + L";FA;;;SY)";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor_, nullptr)) {
        descriptor_ = nullptr;
        ok_ = false;
        return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
}

OwnerOnlySecurity::~OwnerOnlySecurity() {
    if (descriptor_ != nullptr) {
        LocalFree(descriptor_);
    }
}

}  // namespace win32

namespace {

DWORD Disposition(Creation creation) {
    switch (creation) {
        case Creation::kCreateNew:
            return CREATE_NEW;
        case Creation::kCreateAlways:
            return CREATE_ALWAYS;
        case Creation::kOpenExisting:
            return OPEN_EXISTING;
        case Creation::kOpenAlways:
            return OPEN_ALWAYS;
        case Creation::kTruncateExisting:
            return TRUNCATE_EXISTING;
    }
    return OPEN_EXISTING;
}

// The largest piece one ReadFile or WriteFile call is given.
constexpr std::size_t kMaxPiece = 1u << 30;

DWORD Piece(std::size_t size) {
    return static_cast<DWORD>(size < kMaxPiece ? size : kMaxPiece);
}

// The file position, kept around a positioned read or write: on a handle opened for synchronous
// use ReadFile and WriteFile with an offset move the position past what they did.
class PositionKeeper {
public:
    explicit PositionKeeper(HANDLE handle) : handle_(handle) {
        LARGE_INTEGER zero{};
        ok_ = SetFilePointerEx(handle_, zero, &position_, FILE_CURRENT) != 0;
    }
    PositionKeeper(const PositionKeeper&) = delete;
    PositionKeeper& operator=(const PositionKeeper&) = delete;
    ~PositionKeeper() {
        if (ok_) {
            const DWORD error = ::GetLastError();
            SetFilePointerEx(handle_, position_, nullptr, FILE_BEGIN);
            ::SetLastError(error);
        }
    }
    bool Ok() const { return ok_; }

private:
    HANDLE handle_;
    LARGE_INTEGER position_{};
    bool ok_ = false;
};

OVERLAPPED At(std::int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return at;
}

// What reaches a disk: FlushFileBuffers writes the file's data and its metadata through the
// drive's cache. A pipe or a terminal has nothing waiting for a disk, and FlushFileBuffers on a
// pipe would wait for its reader.
bool FlushHandle(HANDLE handle) {
    if (handle == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        return true;
    }
    return FlushFileBuffers(handle) != 0;
}

// The handle for a read, a write or a seek at an offset; null with the last error 6 for a closed
// file and 87 for a negative offset.
HANDLE PositionedHandle(const File& file, std::int64_t offset) {
    HANDLE handle = win32::HandleOf(file);
    if (handle == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
    }
    if (offset < 0) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    return handle;
}

}  // namespace

File::File() = default;
File::File(File&& other) noexcept = default;

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        native_ = std::move(other.native_);
    }
    return *this;
}

File::~File() {
    Close();
}

bool File::Open(std::string_view path, unsigned access, Creation creation, unsigned share,
                unsigned attributes, FileSecurity security) {
    Close();
    if (path.empty()) {
        SetLastError(kErrorPathNotFound);
        return false;
    }
    win32::OwnerOnlySecurity descriptor(security, false);
    if (!descriptor.Ok()) {
        return false;
    }
    DWORD desired = 0;
    desired |= (access & kAccessRead) != 0 ? GENERIC_READ : 0;
    desired |= (access & kAccessWrite) != 0 ? GENERIC_WRITE : 0;
    // The share bits and the attribute bits are numbered as Windows numbers them.
    const DWORD shareMode = share & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    DWORD flags =
        attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY);
    if (flags == 0) {
        flags = FILE_ATTRIBUTE_NORMAL;
    }
    const std::wstring wide = Utf8ToWide(path);
    // Windows refuses to write a read-only file, or to replace or empty it, whoever asks. Wine
    // leaves that to the Unix permissions, which let root write anything: the attribute is looked
    // at first, so that the answer is Windows' on either.
    const bool writes = (access & kAccessWrite) != 0 || creation == Creation::kCreateAlways ||
                        creation == Creation::kTruncateExisting;
    if (const DWORD existing = GetFileAttributesW(wide.c_str());
        writes && existing != INVALID_FILE_ATTRIBUTES &&
        (existing & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) ==
            FILE_ATTRIBUTE_READONLY) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    HANDLE handle = CreateFileW(wide.c_str(), desired, shareMode, descriptor.Attributes(),
                                Disposition(creation), flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const DWORD error = ::GetLastError();
    native_ = std::make_unique<Native>(Native{WinHandle(handle)});
    // CreateFile reports 183 for an existing file only with CREATE_ALWAYS and OPEN_ALWAYS; the
    // other dispositions leave nothing to say.
    const bool reportsExisting =
        creation == Creation::kCreateAlways || creation == Creation::kOpenAlways;
    SetLastError(reportsExisting && error == ERROR_ALREADY_EXISTS ? kErrorAlreadyExists
                                                                  : kErrorSuccess);
    return true;
}

bool File::Read(void* data, std::size_t size, std::size_t* bytesRead) {
    HANDLE handle = win32::HandleOf(*this);
    *bytesRead = 0;
    if (handle == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    DWORD got = 0;
    if (!ReadFile(handle, data, Piece(size), &got, nullptr)) {
        // The writer of a pipe closed it: the end of the data, as the end of a file.
        if (::GetLastError() == ERROR_BROKEN_PIPE) {
            return true;
        }
        return false;
    }
    *bytesRead = got;
    return true;
}

bool File::ReadAt(std::int64_t offset, void* data, std::size_t size) {
    HANDLE handle = PositionedHandle(*this, offset);
    if (handle == nullptr) {
        return false;
    }
    const PositionKeeper keeper(handle);
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        OVERLAPPED at = At(offset);
        DWORD got = 0;
        if (!ReadFile(handle, bytes, Piece(size), &got, &at)) {
            return false;
        }
        if (got == 0) {
            SetLastError(kErrorHandleEof);
            return false;
        }
        bytes += got;
        offset += got;
        size -= got;
    }
    return true;
}

bool File::Write(const void* data, std::size_t size) {
    HANDLE handle = win32::HandleOf(*this);
    if (handle == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes, Piece(size), &written, nullptr)) {
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

bool File::Seek(std::int64_t offset) {
    HANDLE handle = PositionedHandle(*this, offset);
    if (handle == nullptr) {
        return false;
    }
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    return SetFilePointerEx(handle, to, nullptr, FILE_BEGIN) != 0;
}

std::int64_t File::Position() const {
    HANDLE handle = win32::HandleOf(*this);
    if (handle == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return -1;
    }
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        // A pipe or a device has no position; SetFilePointerEx would answer with a made-up one.
        SetLastError(kErrorInvalidFunction);
        return -1;
    }
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) {
        return -1;
    }
    return position.QuadPart;
}

bool File::SetEndOfFile() {
    HANDLE handle = win32::HandleOf(*this);
    if (handle == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    return ::SetEndOfFile(handle) != 0;
}

bool File::WriteAt(std::int64_t offset, const void* data, std::size_t size) {
    HANDLE handle = PositionedHandle(*this, offset);
    if (handle == nullptr) {
        return false;
    }
    const PositionKeeper keeper(handle);
    if (!keeper.Ok()) {
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        OVERLAPPED at = At(offset);
        DWORD written = 0;
        if (!WriteFile(handle, bytes, Piece(size), &written, &at)) {
            return false;
        }
        bytes += written;
        offset += written;
        size -= written;
    }
    return true;
}

bool File::Flush() {
    return FlushHandle(win32::HandleOf(*this));
}

// Windows has no flush of the data alone: FlushFileBuffers writes the file's metadata with it.
bool File::FlushData() {
    return FlushHandle(win32::HandleOf(*this));
}

// A file shorter than the size is lengthened to it (with zeros), which makes the file system
// allocate the space now, as posix_fallocate does; a longer file is left as it is.
bool File::Reserve(std::int64_t size) {
    HANDLE handle = win32::HandleOf(*this);
    if (handle == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    LARGE_INTEGER current{};
    if (!GetFileSizeEx(handle, &current)) {
        return false;
    }
    if (current.QuadPart >= size) {
        return true;
    }
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    return SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end) != 0;
}

std::int64_t File::Size() const {
    HANDLE handle = win32::HandleOf(*this);
    if (handle == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return -1;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) {
        return -1;
    }
    return size.QuadPart;
}

void File::Close() {
    native_.reset();
}

bool DeleteFile(std::string_view path) {
    return DeleteFileW(Utf8ToWide(path).c_str()) != 0;
}

bool RemoveDirectory(std::string_view path) {
    return RemoveDirectoryW(Utf8ToWide(path).c_str()) != 0;
}

}  // namespace platform
