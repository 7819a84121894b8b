// The shared library's file utilities with a drive path of the system root, which the layer maps
// into the root on Linux.
#include <gtest/gtest.h>

#include <filesystem>

#include "DiduzuVor/csd_file_utils.h"
#include "tests/support/temp_sysroot.h"

namespace {

TEST(CsdFileUtilsOnASystemRoot, CreateDirectoryTreeCreatesADrivePathInTheRoot) {
    testing_support::TempSysroot root;
    EXPECT_TRUE(CreateDirectoryTree("C:\\Brenmoor\\Logs\\Today"));
    EXPECT_TRUE(std::filesystem::is_directory(root.DriveC() + "/Brenmoor/Logs/Today"));
}

}  // namespace
