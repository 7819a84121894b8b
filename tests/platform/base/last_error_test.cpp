// The thread's last error: errno mapping and texts.
#include <gtest/gtest.h>
#include <cerrno>
#include <thread>

#include "platform/base/last_error.h"
#include "tests/support/temp_sysroot.h"

namespace {

TEST(LastError, MapsErrnoToWindowsCodes) {
    const struct {
        int err;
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
    platform::SetLastErrorFromErrno(ENOENT, root.Dir() + "/file");
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
    platform::SetLastErrorFromErrno(ENOENT, root.Dir() + "/missing/file");
    EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
}

TEST(LastError, IsKeptPerThread) {
    platform::SetLastError(platform::kErrorAccessDenied);
    std::thread([] {
        EXPECT_EQ(platform::GetLastError(), platform::kErrorSuccess);
        platform::SetLastError(platform::kErrorFileNotFound);
    }).join();
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
}

TEST(LastError, EveryCodeHasATextWithoutTrailingBlanks) {
    for (std::uint32_t code : {0u, 2u, 3u, 5u, 32u, 183u, 1223u, 424242u}) {
        const std::string text = platform::SystemErrorText(code);
        ASSERT_FALSE(text.empty()) << code;
        EXPECT_FALSE(std::isspace(static_cast<unsigned char>(text.back()))) << code;
    }
    EXPECT_EQ(platform::SystemErrorText(424242), "Unknown error 424242.");
    platform::SetLastError(platform::kErrorAccessDenied);
    EXPECT_EQ(platform::SystemErrorText(), platform::SystemErrorText(5));
}

}  // namespace
