// The installation log where only Linux can show it: its default place in the system root's
// temporary folder (under Windows that folder is the machine's, which tests running side by side
// would share), and a log named through a planted link, on a device, or made in a folder everyone
// may write to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "engine/installer.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempSysroot;

class InstallationLogOnASystemRootTest : public ::testing::Test {
protected:
    std::unique_ptr<CInstaller> Engine(const std::string& arguments = "") {
        const std::string program = "C:\\Setup.exe";
        return std::make_unique<CInstaller>(ProcessIdentity{"Setup.exe " + arguments, program});
    }
    std::string LogBytes() { return ReadFile(root.DriveC() + "/Windows/Temp/Setup.txt"); }

    TempSysroot root;
};

TEST_F(InstallationLogOnASystemRootTest, WithoutLogOptionTheLogIsTheProgramsNameInTemp) {
    auto engine = Engine();
    EXPECT_EQ(engine->Completion().LogPath(), "C:\\Windows\\Temp\\Setup.txt");
    engine.reset();
    EXPECT_EQ(LogBytes().substr(0, 3), "\xEF\xBB\xBF");
}

// A log named in a folder everyone may write to (the shared temporary folder) may be a link laid
// there for a run with more rights: the run goes on without a log, and the file the link leads
// to keeps its content and mode. A device named as the log is written to and keeps its mode.
TEST_F(InstallationLogOnASystemRootTest, LogThroughAPlantedLinkIsRefusedAndADeviceKeepsItsMode) {
    const std::string shared = root.Dir() + "/tmp";
    std::filesystem::create_directories(shared);
    chmod(shared.c_str(), 01777);
    const std::string precious = root.Dir() + "/precious.conf";
    { std::ofstream(precious) << "keep"; }
    chmod(precious.c_str(), 0644);
    std::filesystem::create_symlink(precious, shared + "/x.txt");

    testing::internal::CaptureStderr();
    auto engine = Engine("/log:" + shared + "/x.txt");
    const std::string complaint = testing::internal::GetCapturedStderr();
    EXPECT_NE(complaint.find("Access is denied."), std::string::npos) << complaint;
    engine->Log("a line");
    engine.reset();
    struct stat st {};
    ASSERT_EQ(stat(precious.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(ReadFile(precious), "keep");

    struct stat before {};
    ASSERT_EQ(stat("/dev/null", &before), 0);
    Engine("/log:/dev/null").reset();
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_EQ(st.st_mode, before.st_mode);

    // A log the run makes there is its owner's alone.
    Engine("/log:" + shared + "/new.txt").reset();
    ASSERT_EQ(stat((shared + "/new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
