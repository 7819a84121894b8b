// ShellExecute's failures, on either system.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <string>

#include "platform/base/last_error.h"
#include "platform/shell/shell_execute.h"
#include "tests/support/scratch.h"
#include "tests/support/wine.h"

namespace {

// Wine's own differences from Windows are noted where a test meets them.
using testing_support::UnderWine;

TEST(ShellExecuteFailures, AMissingFileOrFolderIsReportedWithItsError) {
    testing_support::Scratch scratch;
#ifdef _WIN32
    const std::string dir = scratch.Dir() + "\\";
#else
    const std::string dir = scratch.Dir() + "/";
#endif
    const struct {
        std::string file;
        std::uintptr_t result;
        std::uint32_t error;
    } cases[] = {
        {dir + "missing.exe", platform::kSeErrFileNotFound, platform::kErrorFileNotFound},
        {dir + "missing.txt", platform::kSeErrFileNotFound, platform::kErrorFileNotFound},
#ifdef _WIN32
        {dir + "no such folder\\missing.exe", platform::kSeErrPathNotFound,
         platform::kErrorPathNotFound},
#else
        {dir + "no such folder/missing.exe", platform::kSeErrPathNotFound,
         platform::kErrorPathNotFound},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Wine's shell answers a missing folder with "file not found" (2), though the last error
        // it leaves says the path is not found.
        const bool asFile = UnderWine() && c.result == platform::kSeErrPathNotFound;
        platform::SetLastError(0);
        EXPECT_EQ(platform::ShellExecute("open", c.file, "", "", platform::kSwShowNormal),
                  asFile ? platform::kSeErrFileNotFound : c.result);
        EXPECT_EQ(platform::GetLastError(), c.error);
    }
}

}  // namespace
