// Expanding LZ ("SZDD") files with the system's LZ interface: LZOpenFile, LZCopy and LZClose.
#include "platform/files/file_native_win32.h"

#include <lzexpand.h>

#include <cstring>

#include "platform/base/last_error.h"
#include "platform/base/wide_win32.h"
#include "platform/files/lz_expand.h"

namespace platform {
namespace {

// An LZ handle closed when destroyed.
class LzHandle {
public:
    explicit LzHandle(INT handle) : handle_(handle) {}
    LzHandle(const LzHandle&) = delete;
    LzHandle& operator=(const LzHandle&) = delete;
    ~LzHandle() {
        if (handle_ >= 0) {
            LZClose(handle_);
        }
    }
    INT Get() const { return handle_; }

private:
    INT handle_;
};

constexpr unsigned char kSzddMagic[8] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};

// The expanded length an SZDD header states; false for a file in no such format.
bool StatedLength(const std::wstring& source, std::uint32_t& length) {
    const WinHandle file(CreateFileW(source.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    unsigned char header[14] = {};
    DWORD got = 0;
    if (!file.IsOpen() || !ReadFile(file.Get(), header, sizeof header, &got, nullptr) ||
        got != sizeof header || std::memcmp(header, kSzddMagic, sizeof kSzddMagic) != 0) {
        return false;
    }
    length = static_cast<std::uint32_t>(header[10]) |
             (static_cast<std::uint32_t>(header[11]) << 8) |
             (static_cast<std::uint32_t>(header[12]) << 16) |
             (static_cast<std::uint32_t>(header[13]) << 24);
    return true;
}

}  // namespace

// LZCopy itself does not check the length the header states: a file cut short would expand to
// less without a word. The length is compared here, and a short result is a read error.
long LzCopy(std::string_view source, std::string_view dest) {
    std::wstring sourceWide = Utf8ToWide(source);
    std::wstring destWide = Utf8ToWide(dest);
    OFSTRUCT sourceInfo{};
    const LzHandle in(LZOpenFileW(sourceWide.data(), &sourceInfo, OF_READ | OF_SHARE_DENY_WRITE));
    if (in.Get() < 0) {
        SetLastError(sourceInfo.nErrCode != 0 ? sourceInfo.nErrCode : DWORD{kErrorFileNotFound});
        return in.Get() == LZERROR_UNKNOWNALG ? kLzErrorUnknownAlgorithm : kLzErrorBadInHandle;
    }
    OFSTRUCT destInfo{};
    long result = 0;
    {
        const LzHandle out(LZOpenFileW(destWide.data(), &destInfo, OF_CREATE | OF_WRITE));
        if (out.Get() < 0) {
            SetLastError(destInfo.nErrCode != 0 ? destInfo.nErrCode : DWORD{kErrorAccessDenied});
            return kLzErrorBadOutHandle;
        }
        result = LZCopy(in.Get(), out.Get());
    }
    std::uint32_t stated = 0;
    if (result >= 0 && StatedLength(sourceWide, stated) &&
        static_cast<std::uint32_t>(result) != stated) {
        SetLastError(kErrorInvalidData);
        result = kLzErrorRead;
    }
    if (result < 0) {
        const DWORD error = ::GetLastError();
        DeleteFileW(destWide.c_str());
        ::SetLastError(error != 0 ? error : DWORD{kErrorInvalidData});
        return result;
    }
    SetLastError(kErrorSuccess);
    return result;
}

}  // namespace platform
