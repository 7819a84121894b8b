// The command-line parser: options, values, plain arguments and the program's own path.
#include <gtest/gtest.h>

#include "command_line/command_line.h"

namespace {

constexpr const char* kProgram = "Z:\\opt\\marnock\\Setup_Acme";

TEST(CommandLine, ReadsOptionsWithoutRegardToCase) {
    CCommandLine line(false);
    line.Parse("prog /silent \"-LOG=C:\\a b\\x.txt\" -Com:3 /serverurl=a:b:c silent /remove:", 1,
               kProgram);
    std::string value = "stale";
    EXPECT_TRUE(line.HasOption("SILENT"));
    EXPECT_FALSE(line.GetOptionValue("silent", value));  // a switch has no value
    EXPECT_EQ(value, "");
    EXPECT_TRUE(line.GetOptionValue("log", value));
    EXPECT_EQ(value, "C:\\a b\\x.txt");
    EXPECT_TRUE(line.GetOptionValue("COM", value));
    EXPECT_EQ(value, "3");
    // Later separators belong to the value.
    EXPECT_TRUE(line.GetOptionValue("serverurl", value));
    EXPECT_EQ(value, "a:b:c");
    // Written with a separator and nothing after it: present, with an empty value.
    EXPECT_TRUE(line.GetOptionValue("remove", value));
    EXPECT_EQ(value, "");
    ASSERT_EQ(line.arguments().size(), 1u);
    EXPECT_EQ(line.arguments()[0].text, "silent");
    EXPECT_EQ(line.arguments()[0].index, 5);
}

TEST(CommandLine, LaterOptionWinsAndValuelessOptionCountsAsAbsent) {
    CCommandLine line(false);
    line.Parse("prog /initconfig:demo /initconfig:prod /log /modulesuffixname", 1, kProgram);
    std::string value;
    EXPECT_TRUE(line.GetOptionValue("initconfig", value));
    EXPECT_EQ(value, "prod");
    EXPECT_TRUE(line.HasOption("log"));
    EXPECT_FALSE(line.GetOptionValue("log", value));
    EXPECT_TRUE(line.HasOption("modulesuffixname"));
}

TEST(CommandLine, FirstIndexSkipsTheProgramAndParsingStartsAfresh) {
    CCommandLine line(false);
    line.Parse("/silent /com:1", 1, kProgram);
    EXPECT_FALSE(line.HasOption("silent"));
    EXPECT_TRUE(line.HasOption("com"));
    line.Parse("prog /noppsearch", 1, kProgram);
    EXPECT_FALSE(line.HasOption("com"));
    EXPECT_TRUE(line.HasOption("noppsearch"));
}

TEST(CommandLine, CaseSensitiveParserKeepsNames) {
    CCommandLine line(true);
    line.Parse("prog /Silent", 1, kProgram);
    EXPECT_TRUE(line.HasOption("Silent"));
    EXPECT_FALSE(line.HasOption("silent"));
}

TEST(CommandLine, SplitsTheProgramPathAtItsLastBackslash) {
    const struct {
        const char* path;
        const char* name;
        const char* dir;
    } cases[] = {
        {kProgram, "Setup_Acme", "Z:\\opt\\marnock"},
        {"Setup.exe", "Setup.exe", ""},
        {"C:\\Setup.exe", "Setup.exe", "C:"},
    };
    for (const auto& c : cases) {
        CCommandLine line(false);
        line.Parse("", 1, c.path);
        EXPECT_EQ(line.modulePath(), c.path);
        EXPECT_EQ(line.moduleName(), c.name);
        EXPECT_EQ(line.moduleDir(), c.dir);
    }
}

TEST(CommandLine, ProcessPathIsTheRunningProgram) {
    CCommandLine line(false);
    line.Parse("prog", 1);
#ifdef _WIN32
    // Windows names the program by its file, suffix and all, on whichever drive it lies.
    EXPECT_EQ(line.moduleName(), "command_line_test.exe");
    EXPECT_EQ(line.modulePath().substr(1, 2), ":\\");
#else
    // The Linux program lies outside the system root's own drive: on Z:, the host's /.
    EXPECT_EQ(line.moduleName(), "command_line_test");
    EXPECT_EQ(line.modulePath().substr(0, 3), "Z:\\");
#endif
}

}  // namespace
