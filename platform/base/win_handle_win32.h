// Kernel handles closed with their owner, and what the process's own token says, for the
// layer's Win32 files.
// Win32 side only.
#pragma once

#include "platform/base/windows_win32.h"

#include <vector>

namespace platform {

// A kernel handle closed when destroyed; INVALID_HANDLE_VALUE (what CreateFile gives on failure)
// is held as none.
class WinHandle {
public:
    WinHandle() = default;
    explicit WinHandle(HANDLE handle)
        : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    WinHandle(WinHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    WinHandle& operator=(WinHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = other.handle_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    WinHandle(const WinHandle&) = delete;
    WinHandle& operator=(const WinHandle&) = delete;
    ~WinHandle() { Reset(); }

    HANDLE Get() const { return handle_; }
    bool IsOpen() const { return handle_ != nullptr; }
    void Reset() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

private:
    HANDLE handle_ = nullptr;
};

// GetTokenInformation of this process's token (TokenUser, TokenOwner, ...) into data; false
// with the system's last error when it cannot be read.
bool ReadProcessToken(TOKEN_INFORMATION_CLASS what, std::vector<BYTE>& data);

}  // namespace platform
