// Splitting Windows command lines, and quoting arguments so they split back unchanged.
#include <gtest/gtest.h>

#include "platform/base/command_line_split.h"

namespace {

using Args = std::vector<std::string>;

struct SplitCase {
    const char* line;
    Args expected;
};

TEST(SplitCommandLine, FollowsTheWindowsQuotingRules) {
    const SplitCase cases[] = {
        {"", {}},
        {" \t\r\n\v\f ", {}},
        {"setup.exe /silent", {"setup.exe", "/silent"}},
        {"  a \t b\n", {"a", "b"}},
        {"\"-LOG=C:\\a b\\x.txt\"", {"-LOG=C:\\a b\\x.txt"}},
        {"-LOG=\"C:\\a b\\x.txt\" next", {"-LOG=C:\\a b\\x.txt", "next"}},
        // Three backslashes and a quote: one backslash and a literal quote.
        {"a\\\\\\\"b", {"a\\\"b"}},
        // Two backslashes and a quote: one backslash, and quoting is on for the rest.
        {"a\\\\\"b c", {"a\\b c"}},
        // Backslashes not in front of a quote stay as they are.
        {"C:\\dir\\\\file", {"C:\\dir\\\\file"}},
        {"\\\\server\\share x", {"\\\\server\\share", "x"}},
        // Inside quotes a doubled quote is one literal quote and ends the quoting.
        {"\"a\"\"b c\"", {"a\"b", "c"}},
        {"\"\" x", {"", "x"}},
        {"\"unterminated quote", {"unterminated quote"}},
        {"trailing\\", {"trailing\\"}},
        {"a\"b\"c", {"abc"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::SplitCommandLine(c.line), c.expected) << "line: " << c.line;
    }
}

TEST(SplitCommandLine, QuotedArgumentsSplitBackUnchanged) {
    const Args arguments = {"",          "plain",    "with blank",       "quote\"inside",
                            "ends\\",    "ends\\\\", "dir with blank\\", "\\\"",
                            "tab\there", "\"\"",     "a\\\\\"b"};
    const std::string line = platform::JoinCommandLine(arguments);
    EXPECT_EQ(platform::SplitCommandLine(line), arguments) << line;
}

TEST(SplitCommandLine, PlainArgumentsAreNotQuoted) {
    EXPECT_EQ(platform::QuoteArgument("/silent"), "/silent");
    EXPECT_EQ(platform::QuoteArgument("C:\\dir\\"), "C:\\dir\\");
    EXPECT_EQ(platform::QuoteArgument("a b\\"), "\"a b\\\\\"");
}

TEST(SplitCommandLine, ProcessCommandLineStartsWithTheProgram) {
    const Args arguments = platform::SplitCommandLine(platform::GetCommandLine());
    ASSERT_FALSE(arguments.empty());
    EXPECT_NE(arguments.front().find("platform_base_test"), std::string::npos);
}

}  // namespace
