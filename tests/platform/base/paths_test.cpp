// The system root's creation and the mapping of Windows paths to host paths and back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/base/sysroot.h"
#include "platform/base/system_folders.h"
#include "platform/shell/shell_folders.h"
#include "tests/support/temp_sysroot.h"

namespace fs = std::filesystem;
using testing_support::TempSysroot;

namespace {

TEST(Sysroot, IsCreatedWithDrivesAndSpecialFolders) {
    TempSysroot root;
    // The c: link is relative, so the root can be moved as a whole; z: points at the host's `/`.
    EXPECT_EQ(fs::read_symlink(root.Root() + "/dosdevices/c:"), "../drive_c");
    EXPECT_EQ(fs::read_symlink(root.Root() + "/dosdevices/z:"), "/");
    for (int id : {platform::kFolderWindows, platform::kFolderSystem, platform::kFolderProgramFiles,
                   platform::kFolderProgramFilesCommon, platform::kFolderCommonStartMenu,
                   platform::kFolderCommonPrograms, platform::kFolderCommonStartup,
                   platform::kFolderCommonDesktop}) {
        // Each special folder must be a C: path with no trailing backslash, and it must exist as a
        // host folder.
        const std::string path = platform::GetSpecialFolderPath(id);
        ASSERT_FALSE(path.empty()) << id;
        EXPECT_EQ(path.substr(0, 3), "C:\\");
        EXPECT_NE(path.back(), '\\');
        EXPECT_TRUE(fs::is_directory(platform::ToHostPath(path))) << path;
    }
    EXPECT_EQ(platform::GetSpecialFolderPath(platform::kFolderSystem), "C:\\Windows\\System32");
    // Unlike the special folders, the temp path keeps its trailing backslash.
    EXPECT_EQ(platform::GetTempPath(), "C:\\Windows\\Temp\\");
    EXPECT_TRUE(fs::is_directory(root.DriveC() + "/Windows/Temp"));
    // A second set-up of the same root changes nothing and succeeds.
    platform::UseSysroot(root.Root());
    // Setting up a root that is already complete succeeds and leaves it as it is.
    EXPECT_TRUE(platform::EnsureSysroot());
}

TEST(Sysroot, MissingSpecialFolderHasNoPath) {
    TempSysroot root;
    fs::remove(root.DriveC() + "/Users/Public/Desktop");
    // A special folder whose directory is missing has no path, and neither does an unknown folder
    // id such as 999.
    EXPECT_EQ(platform::GetSpecialFolderPath(platform::kFolderCommonDesktop), "");
    EXPECT_EQ(platform::GetSpecialFolderPath(999), "");
}

TEST(Sysroot, RootThatCannotBeCreatedIsReported) {
    TempSysroot scratch;
    const std::string blocker = scratch.Dir() + "/file";
    { std::ofstream(blocker) << "x"; }
    // The root would have to lie beneath a regular file, so it cannot be created. The error text
    // must name that file.
    platform::UseSysroot(blocker + "/sysroot");
    std::string error;
    EXPECT_FALSE(platform::EnsureSysroot(&error));
    EXPECT_NE(error.find(blocker), std::string::npos) << error;
}

struct MapCase {
    const char* windows;
    const char* hostBelowRoot;  // relative to the root, or an absolute host path
};

TEST(Paths, MapsDrivesAndFindsExistingComponentsWithoutRegardToCase) {
    TempSysroot root;
    // The folder is created as "Brenmoor". Lookups in any case give back that on-disk spelling for
    // the parts that exist, while missing parts such as "X.EXE" or "Missing\Deeper" keep the case
    // they were given.
    fs::create_directories(root.DriveC() + "/Program Files/Brenmoor");
    const MapCase cases[] = {
        {"C:\\Program Files\\Brenmoor\\x.exe", "/drive_c/Program Files/Brenmoor/x.exe"},
        {"c:\\PROGRAM FILES\\brenmoor\\X.EXE", "/drive_c/Program Files/Brenmoor/X.EXE"},
        {"C:/Program Files/brenmoor", "/drive_c/Program Files/Brenmoor"},
        {"C:\\windows\\temp\\log.txt", "/drive_c/Windows/Temp/log.txt"},
        {"C:\\Missing\\Deeper\\file", "/drive_c/Missing/Deeper/file"},
        {"C:\\Windows\\..\\Windows\\.\\System32", "/drive_c/Windows/System32"},
        {"C:\\..\\..\\Windows", "/drive_c/Windows"},
        {"C:", "/drive_c"},
        {"C:\\", "/drive_c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ToHostPath(c.windows), root.Root() + c.hostBelowRoot) << c.windows;
    }
    EXPECT_EQ(platform::ToHostPath("Z:\\tmp"), "/tmp");
    EXPECT_EQ(platform::ToHostPath("z:\\"), "/");
    // A path that is already a host path comes back unchanged.
    EXPECT_EQ(platform::ToHostPath("/tmp/x.txt"), "/tmp/x.txt");
}

TEST(Paths, RejectsWhatHasNoHostPath) {
    TempSysroot root;
    // Each of these inputs maps to the empty string. A UNC path sets kErrorBadNetPath, and the
    // unmapped drive Q: sets kErrorInvalidDrive.
    EXPECT_EQ(platform::ToHostPath(""), "");
    EXPECT_EQ(platform::ToHostPath("\\\\server\\share\\x"), "");
    EXPECT_EQ(platform::GetLastError(), platform::kErrorBadNetPath);
    EXPECT_EQ(platform::ToHostPath("Q:\\x"), "");
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidDrive);
}

TEST(Paths, HostPathsShowAsDrivePaths) {
    TempSysroot root;
    EXPECT_EQ(platform::ToWindowsPath(root.DriveC() + "/Windows/Temp"), "C:\\Windows\\Temp");
    // The drive's own folder maps to "C:\" whether or not it has a trailing slash.
    EXPECT_EQ(platform::ToWindowsPath(root.DriveC()), "C:\\");
    EXPECT_EQ(platform::ToWindowsPath(root.DriveC() + "/"), "C:\\");
    EXPECT_EQ(platform::ToWindowsPath("/usr/bin/env"), "Z:\\usr\\bin\\env");
    EXPECT_EQ(platform::ToWindowsPath("/"), "Z:\\");
    // A folder whose name starts like drive_c's is not inside it.
    std::string outside = root.DriveC() + "x/y";
    const std::string host = outside;
    for (char& c : outside) {
        c = c == '/' ? '\\' : c;
    }
    EXPECT_EQ(platform::ToWindowsPath(host), "Z:" + outside);
}

TEST(Paths, ProgramPathIsADrivePathWithBackslashes) {
    TempSysroot root;
    const std::string module = platform::GetModuleFileName();
    EXPECT_EQ(module.substr(0, 3), "Z:\\");
    // The executable's host path lies outside drive_c, so it shows up under Z:, and its last part
    // is the test binary's name.
    EXPECT_EQ(module.substr(module.find_last_of('\\') + 1), "platform_test");
    EXPECT_EQ(platform::ToHostPath(module), fs::read_symlink("/proc/self/exe").string());
}

TEST(Paths, CurrentDirectoryFollowsWindowsPaths) {
    TempSysroot root;
    // The directory is given in lower case and stored in its on-disk spelling. Relative paths and
    // paths that begin with "\" are then resolved against it and its drive.
    ASSERT_TRUE(platform::SetCurrentDirectory("c:\\WINDOWS"));
    EXPECT_EQ(platform::GetCurrentDirectory(), "C:\\Windows");
    EXPECT_EQ(platform::ToHostPath("System32\\drivers"),
              root.DriveC() + "/Windows/System32/drivers");
    EXPECT_EQ(platform::ToHostPath("\\Users"), root.DriveC() + "/Users");
    // A failed change of directory sets kErrorFileNotFound.
    EXPECT_FALSE(platform::SetCurrentDirectory("C:\\NoSuchFolder"));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
}

// One rule for every part of the layer that tells a drive path: either separator, as Windows
// takes both; a letter only, so "1:\\" and ":\\" are none.
TEST(Paths, DrivePathsTakeEitherSeparator) {
    const struct {
        // A drive path needs a letter, a colon and then a separator of either kind. So "C:" and
        // "C:x" do not count, and neither do "1:\x" or a UNC path.
        const char* path;
        bool drivePath;
    } cases[] = {
        {"C:\\x", true},  {"c:/x", true},      {"Z:\\", true},    {"C:", false}, {"C:x", false},
        {"1:\\x", false}, {"\\\\s\\x", false}, {"/tmp/x", false}, {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::IsDrivePath(c.path), c.drivePath) << c.path;
    }
}

}  // namespace
