// The shared library's file object.
#include "DiduzuVor/csd_file_io.h"

#include <algorithm>
#include <limits>

#include "platform/base/last_error.h"

// Only a path that starts with a slash counts as a host path and has every backslash turned into a
// slash, so "/data\logs\a.txt" becomes "/data/logs/a.txt", while "C:\logs\a.txt", a relative path
// and the empty string come back unchanged.
std::string CsdNativePath(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        return path;
    }
    std::string host = path;
    std::replace(host.begin(), host.end(), '\\', '/');
    return host;
}

CsdBaseFileIo::~CsdBaseFileIo() {
    // The layer's close cannot fail, so there is nothing to report on the way out.
    file_.Close();
}

void CsdBaseFileIo::StoreLastError() {
    lastError_ = platform::GetLastError();
}

// The path is stored before any check, so Path() names the last path asked for even when the open
// is refused. The overlapped flag is accepted but changes nothing.
bool CsdBaseFileIo::Open(const std::string& path, unsigned mode, unsigned creation,
                         unsigned sharing) {
    path_ = path;
    unsigned access = 0;
    if (mode & kCsdFileRead) {
        access |= platform::kAccessRead;
    }
    if (mode & kCsdFileWrite) {
        access |= platform::kAccessWrite;
    }
    // Neither read nor write given is refused before the creation or sharing values are looked at.
    if (access == 0) {
        ReportWarning("No mode specified!");
        return false;
    }
    platform::Creation how;
    switch (creation) {
        case kCsdOpenAlways:
            how = platform::Creation::kOpenAlways;
            break;
        case kCsdOpenExisting:
            how = platform::Creation::kOpenExisting;
            break;
        case kCsdCreateAlways:
            how = platform::Creation::kCreateAlways;
            break;
        case kCsdCreateNew:
            how = platform::Creation::kCreateNew;
            break;
        default:
            ReportWarning("No creation flags specified!");
            return false;
    }
    // Overlapped I/O has no meaning for these files: every call completes before it returns.
    const bool writeThrough = (mode & kCsdFileWriteThrough) != 0;
    unsigned share = platform::kShareNone;
    if (sharing & kCsdShareRead) {
        share |= platform::kShareRead;
    }
    if (sharing & kCsdShareWrite) {
        share |= platform::kShareWrite;
    }
    // An object that is already open is refused only after the arguments were checked, and its
    // open file is left as it was.
    if (file_.IsOpen()) {
        ReportWarning("File allready open on handle!");
        return false;
    }
    // Clearing the error first makes the stored code belong to this open and not to some earlier
    // call.
    platform::SetLastError(0);
    const bool opened = file_.Open(CsdNativePath(path), access, how, share);
    StoreLastError();
    if (!opened) {
        ReportError("Failed to open file!", lastError_);
        return false;
    }
    // Only a successful open changes the write-through setting, so a failed open keeps that of the
    // file opened before.
    writeThrough_ = writeThrough;
    return true;
}

// False only when nothing is open, which makes a second Close harmless.
bool CsdBaseFileIo::Close() {
    if (!file_.IsOpen()) {
        return false;
    }
    // The layer's close cannot fail: the descriptor is gone whatever close() says.
    file_.Close();
    return true;
}

bool CsdBaseFileIo::SetEnd() {
    if (!file_.SetEndOfFile()) {
        StoreLastError();
        ReportError("Failed to set end of file!", lastError_);
        return false;
    }
    return true;
}

bool CsdBaseFileIo::Read(void* buffer, std::size_t count, std::size_t* bytesRead) {
    if (!file_.Read(buffer, count, bytesRead)) {
        StoreLastError();
        return false;
    }
    return true;
}

// The text is appended to, not cleared. A read shorter than the chunk ends the loop, so a file of
// exactly 8192 bytes takes a third read that returns 0 bytes. On a failed read the chunks read so
// far stay in the text.
bool CsdBaseFileIo::ReadAll(std::string& text) {
    char chunk[4096];
    for (;;) {
        std::size_t got = 0;
        if (!Read(chunk, sizeof chunk, &got)) {
            return false;
        }
        text.append(chunk, got);
        if (got < sizeof chunk) {
            return true;
        }
    }
}

bool CsdBaseFileIo::Write(const std::string& text) {
    // With no file the layer has set no error, so the invalid-handle code is set here for
    // StoreLastError to pick up.
    if (!file_.IsOpen()) {
        platform::SetLastError(platform::kErrorInvalidHandle);
    }
    if (!file_.IsOpen() || !file_.Write(text)) {
        StoreLastError();
        ReportError("Failed to write file!", lastError_);
        return false;
    }
    // Write-through: the bytes are on the disk before the call returns.
    if (writeThrough_ && !file_.Flush()) {
        StoreLastError();
        ReportError("Failed to write file!", lastError_);
        return false;
    }
    return true;
}

// The end is found from the current size, not from a seek mode, and a failure of the write itself
// is stored and reported by Write.
bool CsdBaseFileIo::Append(const std::string& text) {
    const std::int64_t size = file_.IsOpen() ? file_.Size() : -1;
    if (!file_.IsOpen()) {
        platform::SetLastError(platform::kErrorInvalidHandle);
    }
    if (size < 0 || !file_.Seek(size)) {
        StoreLastError();
        ReportError("Failed to seek!", lastError_);
        return false;
    }
    return Write(text);
}

bool CsdBaseFileIo::GetSize(std::uint32_t& size) {
    const std::int64_t full = file_.IsOpen() ? file_.Size() : -1;
    if (!file_.IsOpen()) {
        platform::SetLastError(platform::kErrorInvalidHandle);
    }
    if (full < 0) {
        StoreLastError();
        ReportError("Failed to get file size!", lastError_);
        return false;
    }
    // Only the low 32 bits are kept: a file of 5368709120 bytes reports 1073741824, with no sign
    // that it was cut.
    size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(full) &
                                      std::numeric_limits<std::uint32_t>::max());
    return true;
}

bool CsdBaseFileIo::Flush() {
    // A write-through file was already flushed by each Write, so there is nothing left to do.
    if (writeThrough_) {
        return true;
    }
    if (!file_.Flush()) {
        StoreLastError();
        return false;
    }
    return true;
}

void CsdBaseFileIo::ReportError(const std::string& /*message*/, std::uint32_t /*code*/) {}

// The code passed on is whatever the thread's last error is at that moment, since the warnings
// come before or without any failing call of the layer.
void CsdBaseFileIo::ReportWarning(const std::string& message) {
    ReportError(message, platform::GetLastError());
}

void CsdFileIo::ReportError(const std::string& /*message*/, std::uint32_t /*code*/) {}

void CsdFileIo::ReportWarning(const std::string& /*message*/) {}
