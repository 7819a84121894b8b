// The thread's last error and the layer's own error texts.
// Linux only: Windows keeps the last error itself and has its own message table.
#include "platform/base/last_error.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace platform {
namespace {

// Each thread has its own copy, starting at kErrorSuccess, so one thread's failure never shows up
// in another thread's GetLastError.
thread_local std::uint32_t lastError = kErrorSuccess;

// One row of the text table; the texts are string literals of static storage, so the string_view
// needs no owner.
struct ErrorText {
    std::uint32_t code;
    std::string_view text;
};

// Sorted by code.
constexpr ErrorText kErrorTexts[] = {
    {kErrorSuccess, "The operation succeeded."},
    {kErrorInvalidFunction, "The function is not valid for this object."},
    {kErrorFileNotFound, "The file was not found."},
    {kErrorPathNotFound, "The path was not found."},
    {kErrorTooManyOpenFiles, "Too many files are open."},
    {kErrorAccessDenied, "Access is denied."},
    {kErrorInvalidHandle, "The handle is not valid."},
    {kErrorNotEnoughMemory, "There is not enough memory for the operation."},
    {kErrorInvalidData, "The data is not valid."},
    {kErrorInvalidDrive, "The drive was not found."},
    {kErrorNotSameDevice, "The file cannot be moved to a different disk drive."},
    {kErrorNoMoreFiles, "There are no more files."},
    {kErrorWriteProtect, "The medium is write-protected."},
    {kErrorNotReady, "The device is not ready."},
    {kErrorSharingViolation, "The file is in use by another process."},
    {kErrorLockViolation, "Part of the file is locked by another process."},
    {kErrorHandleEof, "The end of the file has been reached."},
    {kErrorNotSupported, "The request is not supported."},
    {kErrorBadNetPath, "The network path was not found."},
    {kErrorFileExists, "The file already exists."},
    {kErrorInvalidParameter, "A parameter is not valid."},
    {kErrorBrokenPipe, "The pipe has been closed."},
    {kErrorDiskFull, "There is not enough space on the disk."},
    {kErrorInsufficientBuffer, "The buffer is too small for the data."},
    {kErrorInvalidName, "The file name, folder name or volume label is not valid."},
    {kErrorModNotFound, "The library, or a library it needs, was not found."},
    {kErrorProcNotFound, "The library has no entry point of that name."},
    {kErrorDirNotEmpty, "The folder is not empty."},
    {kErrorBadPathName, "The path is not valid."},
    {kErrorAlreadyExists, "A file or folder of that name already exists."},
    {kErrorBadExeFormat, "The file is not a program or library that this system can run."},
    {kErrorFilenameTooLong, "The file name or extension is too long."},
    {kErrorBadFileType, "The path names a pipe, device or socket, not a file."},
    {kErrorMoreData, "More data is available than the buffer holds."},
    {kErrorWaitTimeout, "The wait timed out."},
    {kErrorNoMoreItems, "There are no more items."},
    {kErrorDirectory, "The folder name is not valid."},
    {kErrorBadDatabase, "The registry database is damaged."},
    {kErrorRegistryIoFailed, "The registry database could not be read or written."},
    {kErrorKeyDeleted, "The registry key has been deleted."},
    {kErrorServiceRequestTimeout,
     "The service did not answer the start or control request in time."},
    {kErrorServiceAlreadyRunning, "The service is already running."},
    {kErrorServiceDisabled, "The service is disabled and cannot be started."},
    {kErrorServiceDoesNotExist, "No service of that name is installed."},
    {kErrorServiceCannotAcceptCtrl, "The service cannot take that request in its present state."},
    {kErrorServiceNotActive, "The service is not running."},
    {kErrorFailedServiceControllerConnect, "The program was not started as a service."},
    {kErrorProcessAborted, "The process ended unexpectedly."},
    {kErrorServiceMarkedForDelete, "The service has been marked for deletion."},
    {kErrorServiceExists, "A service of that name is installed already."},
    {kErrorDuplicateServiceName,
     "The name is already in use as either a service name or a service display name."},
    {kErrorNoAssociation,
     "No application is associated with the specified file for this operation."},
    {kErrorDeviceNotConnected, "The device is not connected."},
    {kErrorCancelled, "The operation was cancelled by the user."},
    {kErrorNoSuchLogonSession, "A specified logon session does not exist."},
    {kErrorInvalidAccountName, "The name provided is not a properly formed account name."},
    {kErrorLogonFailure, "The user name or password is incorrect."},
    {kErrorTimeout, "The operation timed out."},
    {kErrorUnsupportedType, "The data is not of the type that was asked for."},
    {kErrorResourceDataNotFound, "The file holds no readable resource of that kind."},
    {kErrorResourceTypeNotFound, "The file has no resource of that type."},
};

// Checked at compile time because SystemErrorText finds rows with lower_bound, which needs
// ascending codes; a row added out of order stops the build instead of making lookups miss.
static_assert(std::is_sorted(std::begin(kErrorTexts), std::end(kErrorTexts),
                             [](const ErrorText& a, const ErrorText& b) {
                                 return a.code < b.code;
                             }));

}  // namespace

// Only SetLastError on the same thread changes what is returned; reading it does not clear it.
std::uint32_t GetLastError() {
    return lastError;
}

// Any value is stored, including codes that have no row in the table.
void SetLastError(std::uint32_t code) {
    lastError = code;
}

std::string SystemErrorText(std::uint32_t code) {
    // Binary search over the sorted rows: lower_bound gives the first row whose code is not below
    // the wanted one, and only an exact match counts.
    const auto find = [](std::uint32_t wanted) -> const ErrorText* {
        const auto* it =
            std::lower_bound(std::begin(kErrorTexts), std::end(kErrorTexts), wanted,
                             [](const ErrorText& e, std::uint32_t c) { return e.code < c; });
        // The end check comes first, so a code above the last row is never read past the table.
        return it != std::end(kErrorTexts) && it->code == wanted ? it : nullptr;
    };
    // HRESULT_FROM_WIN32: a COM entry point's failure that is really a Windows error.
    constexpr std::uint32_t kWin32Facility = 0x80070000;
    // The code is looked up as given first, so a value that has a row of its own never goes
    // through the HRESULT path.
    const ErrorText* entry = find(code);
    // Example: 0x80070005 has no row, its top half is 0x8007, and its low half 5 gives "Access is
    // denied."; 0x80040005 has no row and its top half does not match, so it gets no text from the
    // table.
    if (entry == nullptr && (code & 0xFFFF0000u) == kWin32Facility) {
        entry = find(code & 0xFFFFu);
    }
    if (entry != nullptr) {
        // Copied into a std::string, which the caller owns.
        return std::string(entry->text);
    }
    // A code with no row, such as 9999, gives "Unknown error 9999.", with the code in decimal, so
    // the text is never empty.
    return "Unknown error " + std::to_string(code) + ".";
}

// Reads the calling thread's value; a later SetLastError on the same thread replaces what this
// would report.
std::string SystemErrorText() {
    return SystemErrorText(lastError);
}

}  // namespace platform
