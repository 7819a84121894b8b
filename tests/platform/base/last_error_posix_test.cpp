// The last error of a failed host call on Linux: the Windows code of an errno value.
#include <gtest/gtest.h>
#include <cerrno>

#include "platform/base/last_error.h"
#include "tests/support/temp_sysroot.h"

namespace {

TEST(LastError, MapsErrnoToWindowsCodes) {
    const struct {
        int err;
        // The Windows code that `ErrorFromErrno` must give for each errno. EACCES and EPERM both
        // map to access denied, and EWOULDBLOCK maps to sharing violation.
        std::uint32_t code;
    } cases[] = {
        {ENOENT, platform::kErrorFileNotFound},  {ENOTDIR, platform::kErrorPathNotFound},
        {EACCES, platform::kErrorAccessDenied},  {EPERM, platform::kErrorAccessDenied},
        {EEXIST, platform::kErrorAlreadyExists}, {ENOTEMPTY, platform::kErrorDirNotEmpty},
        {ENOSPC, platform::kErrorDiskFull},      {EWOULDBLOCK, platform::kErrorSharingViolation},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ErrorFromErrno(c.err), c.code) << c.err;
    }
}

TEST(LastError, MissingFolderIsPathNotFound) {
    testing_support::TempSysroot root;
    // The same ENOENT becomes file-not-found when the path's folder exists. `root.Dir()` does
    // exist here.
    platform::SetLastErrorFromErrno(ENOENT, root.Dir() + "/file");
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
    // When the folder holding the file is itself missing, the same ENOENT becomes path-not-found.
    platform::SetLastErrorFromErrno(ENOENT, root.Dir() + "/missing/file");
    EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
}

}  // namespace
