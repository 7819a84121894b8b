// ShellExecute "open": the desktop's opener gets the address; no opener is a clean failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/shell/shell_execute.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempSysroot;

class ShellExecute : public ::testing::Test {
protected:
    // PATH is saved so the destructor can restore it after tests replace it; an unset PATH is
    // saved as an empty string.
    ShellExecute() : savedPath_(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "") {}
    ~ShellExecute() override { setenv("PATH", savedPath_.c_str(), 1); }

    // An opener that records the arguments it was given.
    void InstallRecordingOpener() {
        const std::string bin = root.Dir() + "/bin";
        std::filesystem::create_directories(bin);
        // The script writes each argument followed by '|' into a temporary file and then renames
        // it. The test only ever sees the record file complete, since it waits for that file to
        // exist.
        std::ofstream(bin + "/xdg-open")
            << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << Recorded() << ".tmp\"\nmv \"" << Recorded()
            << ".tmp\" \"" << Recorded() << "\"\n";
        chmod((bin + "/xdg-open").c_str(), 0755);
        // The opener's folder comes first in PATH, so it is found before any system opener.
        setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    }
    std::string Recorded() const { return root.Dir() + "/opened.txt"; }

    TempSysroot root;
    std::string savedPath_;
};

TEST_F(ShellExecute, HandsTheAddressToTheDesktopsOpener) {
    InstallRecordingOpener();
    // The space, quotes and ampersand show the address reaches the opener as one argument,
    // unchanged.
    const std::string url = "http://www.brenmoor.example/a b?x=1&y=\"2\"";
    // A result above 32 means success, as the failure test below checks with 32 or less.
    EXPECT_GT(platform::ShellExecute("open", url, "", "", platform::kSwShowNormal), 32u);
    // The opener runs apart from the call, so this polls up to 1000 times at 10 ms (about 10 s)
    // for its record.
    for (int i = 0; i < 1000 && !std::filesystem::exists(Recorded()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ReadFile(Recorded()), url + "|");
}

TEST_F(ShellExecute, WithoutAnOpenerOrATargetNothingStarts) {
    InstallRecordingOpener();
    // An empty target fails even with an opener installed.
    EXPECT_LE(platform::ShellExecute("open", "", "", "", platform::kSwShowNormal), 32u);
    // PATH now names a folder that does not exist, so no opener can be found.
    setenv("PATH", (root.Dir() + "/empty").c_str(), 1);
    EXPECT_LE(platform::ShellExecute("open", "http://www.brenmoor.example/", "", "",
                                     platform::kSwShowNormal),
              32u);
    // Waits 100 ms so that an opener started by mistake would have had time to write its record.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(Recorded()));
}

}  // namespace
