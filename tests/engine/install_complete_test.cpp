// The completion record keeps the last failure as the report sends it.
#include <gtest/gtest.h>

#include "engine/install_complete.h"

namespace {

// Each case starts from an earlier failure ("earlier", 3), so an empty stored text shows that the
// new call replaced the old text rather than leaving it.
TEST(InstallComplete, SetFailureStoresClearsAndCapsCodes) {
    // Codes up to 16 are expected to be kept as given, while any code above 16 is stored as 1 (17
    // and 20 both give 1). Code 0 is expected to clear the text even when "lines" is passed.
    const struct {
        const char* text;
        int code;
        const char* storedText;
        int storedCode;
    } cases[] = {
        {"lines", 9, "lines", 9},
        {"lines", 16, "lines", 16},
        {"lines", 17, "lines", 1},
        {"lines", 20, "lines", 1},
        {"", 5, "", 5},
        {"lines", 0, "", 0},
    };
    for (const auto& c : cases) {
        CInstallComplete record;
        record.SetFailure("earlier", 3);
        record.SetFailure(c.text, c.code);
        EXPECT_EQ(record.LastError(), c.storedText) << c.code;
        EXPECT_EQ(record.FailureCode(), c.storedCode) << c.code;
    }
}

TEST(InstallComplete, KeepsActionAndLogPath) {
    CInstallComplete record;
    EXPECT_EQ(record.FailureCode(), 0);
    record.SetAction("reinstall");
    record.SetLogPath("C:\\Windows\\Temp\\Setup.txt");
    EXPECT_EQ(record.Action(), "reinstall");
    EXPECT_EQ(record.LogPath(), "C:\\Windows\\Temp\\Setup.txt");
}

}  // namespace
