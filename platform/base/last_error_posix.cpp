// The last error of a failed host call: the Windows code of an errno value.
#include <sys/stat.h>
#include <cerrno>
#include <string>

#include "platform/base/last_error.h"

namespace platform {

// Several errno values share one code, and any value not listed, such as EIO, becomes
// kErrorInvalidFunction.
std::uint32_t ErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return kErrorSuccess;
        case ENOENT:
            return kErrorFileNotFound;
        case ENOTDIR:
            return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
            return kErrorAccessDenied;
        case EEXIST:
            return kErrorAlreadyExists;
        case ENOTEMPTY:
            return kErrorDirNotEmpty;
        case EXDEV:
            return kErrorNotSameDevice;
        case EBUSY:
        case ETXTBSY:
        case EWOULDBLOCK:
            return kErrorSharingViolation;
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        case EBADF:
            return kErrorInvalidHandle;
        case ENOMEM:
            return kErrorNotEnoughMemory;
        case ENOSPC:
        case EDQUOT:
            return kErrorDiskFull;
        case EROFS:
            return kErrorWriteProtect;
        case ENAMETOOLONG:
            return kErrorFilenameTooLong;
        case EINVAL:
            return kErrorInvalidParameter;
        case EPIPE:
            return kErrorBrokenPipe;
        case ETIMEDOUT:
            return kErrorTimeout;
        case ENODEV:
        case ENXIO:
            return kErrorNotReady;
        case ELOOP:
            return kErrorBadPathName;
        case ENOSYS:
        case EOPNOTSUPP:
            return kErrorNotSupported;
        case ENOEXEC:
            return kErrorBadExeFormat;
        default:
            return kErrorInvalidFunction;
    }
}

void SetLastErrorFromErrno(int err, const std::string& hostPath) {
    std::uint32_t code = ErrorFromErrno(err);
    // Example: opening /data/in/x.txt fails with ENOENT; if /data/in is missing or is not a folder
    // the code becomes kErrorPathNotFound, otherwise it stays kErrorFileNotFound.
    if (err == ENOENT && !hostPath.empty()) {
        const auto slash = hostPath.find_last_of('/');
        // A path with no slash, or with one only at the start such as /x, has no parent to look at
        // and keeps kErrorFileNotFound.
        if (slash != std::string::npos && slash > 0) {
            struct stat st {};
            const std::string parent = hostPath.substr(0, slash);
            // stat follows links, so a link to a folder counts as a folder; a stat that fails for
            // any reason counts as a missing parent.
            if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                code = kErrorPathNotFound;
            }
        }
    }
    SetLastError(code);
}

}  // namespace platform
