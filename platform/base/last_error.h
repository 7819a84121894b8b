// The thread's last error with Windows error codes, mapped from errno, and their texts.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Windows error codes the layer reports.
enum ErrorCode : std::uint32_t {
    kErrorSuccess = 0,
    kErrorInvalidFunction = 1,
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorTooManyOpenFiles = 4,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorInvalidData = 13,
    kErrorInvalidDrive = 15,
    kErrorNotSameDevice = 17,
    kErrorNoMoreFiles = 18,
    kErrorWriteProtect = 19,
    kErrorNotReady = 21,
    kErrorSharingViolation = 32,
    kErrorLockViolation = 33,
    kErrorHandleEof = 38,
    kErrorNotSupported = 50,
    kErrorBadNetPath = 53,
    kErrorFileExists = 80,
    kErrorInvalidParameter = 87,
    kErrorBrokenPipe = 109,
    kErrorDiskFull = 112,
    kErrorInsufficientBuffer = 122,
    kErrorInvalidName = 123,
    kErrorModNotFound = 126,
    kErrorProcNotFound = 127,
    kErrorDirNotEmpty = 145,
    kErrorBadPathName = 161,
    kErrorAlreadyExists = 183,
    kErrorBadExeFormat = 193,
    kErrorFilenameTooLong = 206,
    kErrorBadFileType = 222,
    kErrorMoreData = 234,
    kErrorWaitTimeout = 258,
    kErrorNoMoreItems = 259,
    kErrorDirectory = 267,
    kErrorBadDatabase = 1009,
    kErrorRegistryIoFailed = 1016,
    kErrorKeyDeleted = 1018,
    kErrorServiceRequestTimeout = 1053,
    kErrorServiceAlreadyRunning = 1056,
    kErrorServiceDisabled = 1058,
    kErrorServiceDoesNotExist = 1060,
    kErrorServiceCannotAcceptCtrl = 1061,
    kErrorServiceNotActive = 1062,
    kErrorFailedServiceControllerConnect = 1063,
    kErrorProcessAborted = 1067,
    kErrorServiceMarkedForDelete = 1072,
    kErrorServiceExists = 1073,
    kErrorDuplicateServiceName = 1078,
    kErrorNoAssociation = 1155,
    kErrorDeviceNotConnected = 1167,
    kErrorCancelled = 1223,
    kErrorNoSuchLogonSession = 1312,
    kErrorInvalidAccountName = 1315,
    kErrorLogonFailure = 1326,
    kErrorTimeout = 1460,
    kErrorUnsupportedType = 1630,
    kErrorResourceDataNotFound = 1812,
    kErrorResourceTypeNotFound = 1813,
};

std::uint32_t GetLastError();
void SetLastError(std::uint32_t code);

// The Windows code closest to an errno value.
std::uint32_t ErrorFromErrno(int err);

// Sets the last error from errno. A missing file whose folder is missing too is "path not
// found", as Windows reports it, so the host path is looked at for ENOENT.
void SetLastErrorFromErrno(int err, const std::string& hostPath = {});

// The text of an error code, without a trailing line break; never empty. An HRESULT that
// carries a Windows error code (0x8007xxxx) has that code's text, as FormatMessage gives it.
std::string SystemErrorText(std::uint32_t code);
// The text of the thread's last error.
std::string SystemErrorText();

}  // namespace platform
