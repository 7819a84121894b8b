// The library's log stream: level filter, line prefix and delivery to standard output.
#include <gtest/gtest.h>
#include <iomanip>
#include <regex>
#include <sstream>

#include "DiduzuVor/logging/csd_event_log_adapter.h"
#include "DiduzuVor/logging/log_stream.h"
#include "tests/support/capture_stdout.h"

namespace {

using testing_support::CaptureStdout;

// Counts how often it is formatted.
struct Probe {
    // Points at the test's counter; each formatting of the probe adds one.
    int* count;
};
std::ostream& operator<<(std::ostream& out, const Probe& probe) {
    ++*probe.count;
    return out << "probe";
}

TEST(LogStream, PrefixShowsUtcTimeOfDayAndThread) {
    const struct {
        std::int64_t micros;
        std::uint64_t thread;
        const char* expected;
    } cases[] = {
        {0, 7, "00:00:00.000 [T:000007] "},
        {((7 * 60 + 5) * 60 + 9) * 1'000'000LL + 42'999, 42, "07:05:09.042 [T:000042] "},
        {86'399'999'999LL, 1234567, "23:59:59.999 [T:1234567] "},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        Kel::CsdEventLogAdapter::formatPrefix(out, c.micros, c.thread);
        EXPECT_EQ(out.str(), c.expected);
    }
}

TEST(LogStream, LevelThreeLineGoesToStandardOutput) {
    // A stream built without a level logs at level 3, and the line ends in CRLF after the prefix.
    const std::string out = CaptureStdout([] { Kel::LogStream() << "x"; });
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d\d:\d\d:\d\d\.\d{3} \[T:\d{6,}\] x\r\n)")))
        << out;
}

TEST(LogStream, LowerLevelsAndDisabledStreamsWriteNothing) {
    const std::string out = CaptureStdout([] {
        // Level 2 is below what is shown, and a disabled stream writes nothing even at level 3.
        Kel::LogStream(2) << "hidden";
        Kel::LogStream stream;
        stream.setEnabled(false);
        stream << "hidden too";
    });
    EXPECT_EQ(out, "");
}

TEST(LogStream, SuppressedStreamFormatsNothing) {
    int formatted = 0;
    CaptureStdout([&formatted] {
        // Below the level the probe's operator<< is never called.
        Kel::LogStream(2) << Probe{&formatted};
        EXPECT_EQ(formatted, 0);
        Kel::LogStream(3) << Probe{&formatted};
        EXPECT_EQ(formatted, 1);
    });
}

TEST(LogStream, EachMessageStartsWithDefaultFormatting) {
    std::vector<std::string> seen;
    Kel::setLogHook([&seen](const std::string& text) {
        seen.push_back(text);
        return true;
    });
    // Hex, width 6, fill '*' and precision 2 give ****ff and 3.1; the next message prints 255 and
    // 3.14159, so no flag carries over to a new stream.
    Kel::LogStream() << std::hex << std::setw(6) << std::setfill('*') << 255 << std::setprecision(2)
                     << 3.14159;
    Kel::LogStream() << 255 << " " << 3.14159;
    Kel::setLogHook(nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"****ff3.1", "255 3.14159"}));
}

TEST(LogStream, HookReplacesEveryOtherRoute) {
    std::string seen;
    // The hook returns false, yet nothing reaches standard output: while a hook is set, only it
    // receives the line.
    Kel::setLogHook([&seen](const std::string& text) {
        seen = text;
        return false;
    });
    const std::string out = CaptureStdout([] { Kel::LogStream() << "to the hook " << 5; });
    // The hook captures a local by reference, so it is cleared before that local goes.
    Kel::setLogHook(nullptr);
    EXPECT_EQ(out, "");
    EXPECT_EQ(seen, "to the hook 5");
}

}  // namespace
