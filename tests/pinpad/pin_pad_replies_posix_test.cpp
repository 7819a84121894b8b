// The locator against replies no real terminal mode sends: short text, missing fields, bytes
// around frames, and a terminal that turns to noise after it was found.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "pinpad/pin_pad.h"
#include "platform/serial/com_ports.h"
#include "platform/serial/serial_port.h"
#include "tests/pinpad/recording_log.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::RecordingLog;
using Lines = std::vector<std::string>;

// Only the parameterized test sets this timing; the two LocatorAfterFinding tests run the pinpad
// with its default timing.
constexpr PinPadTiming kQuick{400, 10};

// A frame written out by hand (the payload must need no stuffing).
std::string Frame(const std::string& payload) {
    // The XOR starts from ETX (0x03), so the check byte covers the payload and the ETX but not the
    // STX; for Frame("Q") it is 0x03 ^ 0x51 = 0x52.
    char lrc = 0x03;
    for (const char c : payload) {
        lrc ^= c;
    }
    // The frame is one byte longer than STX, payload and ETX; Frame("h01ABC") is 1 + 6 + 1 + 1 = 9
    // bytes, the count the short-frame case expects in the log.
    return "\x02" + payload + "\x03" + std::string(1, lrc);
}

// The payload is 27 bytes: "h01", the 8 bytes the tests expect back as the serial number, and 16
// more. The frame is 30 bytes, and 38 with the 8 bytes of noise put in front of it.
const std::string kReply27 = Frame("h01ABCDEFGHfieldB-16-bytes!");

// A terminal on a pseudo-terminal linked as a COM port, answering every HELLO with a fixed
// reply; `later` follows the first reply after a pause.
class ScriptedTerminal {
public:
    // On failure only a non-fatal failure is recorded and no thread is started, so the
    // destructor's joinable check skips the join.
    ScriptedTerminal(int port, std::string reply, std::string later = {})
        : reply_(std::move(reply)), later_(std::move(later)) {
        char name[PATH_MAX];
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0 ||
            !platform::MapComPort(port, name)) {
            ADD_FAILURE() << "no pseudo-terminal for COM" << port;
            return;
        }
        // The thread starts last, once the strings and descriptors that Run reads are set.
        thread_ = std::thread([this] { Run(); });
    }
    ScriptedTerminal(const ScriptedTerminal&) = delete;
    ScriptedTerminal& operator=(const ScriptedTerminal&) = delete;
    ~ScriptedTerminal() {
        // Run checks this flag at least every 20 ms poll. A destructor that comes while the pause
        // before `later` runs waits out that pause too.
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        close(master_);
        close(slave_);
    }

private:
    // Incoming bytes pile up until a whole HELLO request is present, so a request split across
    // reads is still answered.
    void Run() {
        std::string received;
        bool laterSent = later_.empty();
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            // The short poll timeout keeps the loop from blocking in read, so it can see stop_.
            if (poll(&p, 1, 20) <= 0) {
                continue;
            }
            char buffer[256];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                continue;
            }
            received.append(buffer, static_cast<std::size_t>(n));
            const auto hello = received.find("STS~GSX~1~\r");
            if (hello == std::string::npos) {
                continue;
            }
            // 11 is the length of "STS~GSX~1~\r"; dropping everything up to its end keeps one
            // request from being answered twice.
            received.erase(0, hello + 11);
            (void)!write(master_, reply_.data(), reply_.size());
            // `later` goes out once, 200 ms after the first reply. No reads happen during that
            // pause, so the locator sees the two writes as separate arrivals.
            if (!laterSent) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                (void)!write(master_, later_.data(), later_.size());
                laterSent = true;
            }
        }
    }

    std::string reply_;
    std::string later_;
    int master_ = -1;
    int slave_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct ReplyCase {
    const char* name;
    std::string reply;
    // Whether WaitUntilLocated is expected to report the terminal found.
    bool located;
    // Serial number expected after the pinpad stops; empty when the reply gives none.
    std::string serial;
    Lines talk;  // after "Sending HELLO message.", on every pass when the search fails
};

// Test names in CTest show the case by its name.
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class LocatorReplies : public testing::TestWithParam<ReplyCase> {};

TEST_P(LocatorReplies, AreTakenByTheRules) {
    const ReplyCase& c = GetParam();
    // The temporary system root gives MapComPort a place to link COM2, so the search meets only
    // this terminal's port.
    testing_support::TempSysroot root;
    ScriptedTerminal terminal(2, c.reply);
    RecordingLog log;
    bool located = false;
    std::string serial;
    {
        // The inner block ends the pinpad's life before its log is compared, so no line can be
        // added after the comparison starts.
        CPinPad pinpad(log);
        pinpad.SetTimingForTests(kQuick);
        pinpad.Start();
        located = pinpad.WaitUntilLocated(60000);
        pinpad.Stop();
        // The serial number is read after Stop, so it must survive the pinpad stopping.
        serial = pinpad.SerialNumber();
    }
    EXPECT_EQ(located, c.located);
    EXPECT_EQ(serial, c.serial);
    Lines expected;
    // A failed search logs the same header and talk four times; the first case expects 4 × (3 + 4)
    // = 28 lines.
    for (int pass = 0; pass < (c.located ? 1 : 4); ++pass) {
        expected.insert(expected.end(),
                        {"Locating pinpad...", "Testing for a pinpad on COM2:115200...",
                         "Sending HELLO message."});
        expected.insert(expected.end(), c.talk.begin(), c.talk.end());
    }
    EXPECT_EQ(log.Lines(), expected);
}

const std::string kSilent = "No valid pinpad response received within the timeout period.";

// Only lower-case text counts as a text reply: "sts~gsx~1~2~3~\r" locates without a serial, while
// "sts~gsx~" and upper-case text are logged as invalid. Frames other than a HELLO reply are
// processed without locating anything.
INSTANTIATE_TEST_SUITE_P(
    Scripted, LocatorReplies,
    testing::Values(
        ReplyCase{"EightByteTextIsNoTextReply",
                  "sts~gsx~",
                  false,
                  "",
                  {"Received 8 bytes of data from pinpad.", "Invalid data received!", kSilent,
                   "No pinpad detected."}},
        ReplyCase{"TextWithFewerThanEightFieldsHasNoSerial",
                  "sts~gsx~1~2~3~\r",
                  true,
                  "",
                  {"Received 15 bytes of data from pinpad.", "Pinpad detected!"}},
        ReplyCase{"UpperCaseTextIsNoTextReply",
                  "STS~GSX~1~2~3~4~5~99999999~\r",
                  false,
                  "",
                  {"Received 28 bytes of data from pinpad.", "Invalid data received!", kSilent,
                   "No pinpad detected."}},
        ReplyCase{"NoiseBeforeAFrameIsDropped",
                  "\xff\x10\x03noise" + kReply27,
                  true,
                  "ABCDEFGH",
                  {"Received 38 bytes of data from pinpad.", "Response to HELLO received.",
                   "Data processed ok.", "Pinpad has initialized!", "Pinpad detected!"}},
        ReplyCase{"AShortFramedReplyLocatesWithoutFields",
                  Frame("h01ABC"),
                  true,
                  "",
                  {"Received 9 bytes of data from pinpad.", "Response to HELLO received.",
                   "Data processed ok.", "Pinpad has initialized!", "Pinpad detected!"}},
        ReplyCase{"OtherFramesAreIgnored",
                  Frame("x123") + Frame("Q"),
                  false,
                  "",
                  {"Received 11 bytes of data from pinpad.", "Data processed ok.", kSilent,
                   "No pinpad detected."}}),
    [](const testing::TestParamInfo<ReplyCase>& param) { return std::string(param.param.name); });

TEST(LocatorAfterFinding, NoiseWithoutAFrameStartClosesThePort) {
    testing_support::TempSysroot root;
    // "line noise" holds no STX, so after the first reply nothing in it can start a frame.
    ScriptedTerminal terminal(2, kReply27, "line noise");
    RecordingLog log;
    CPinPad pinpad(log);
    pinpad.Start();
    ASSERT_TRUE(pinpad.WaitUntilLocated(60000));
    // The locator lets the port go on its own once the noise comes.
    platform::SerialPort port;
    // Opening COM2 succeeds only once the locator has let it go. 6000 attempts of 10 ms allow up
    // to 60 s.
    for (int attempt = 0; attempt < 6000 && !port.Open("COM2"); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(port.IsOpen());
    // A zero wait reports the current state: no longer located.
    EXPECT_FALSE(pinpad.WaitUntilLocated(0));
    // The serial number from the first reply stays after the port is released.
    EXPECT_EQ(pinpad.SerialNumber(), "ABCDEFGH");
    pinpad.Stop();
}

TEST(LocatorAfterFinding, LaterFramesAreStillDecoded) {
    testing_support::TempSysroot root;
    // A second HELLO reply after the first carries a new serial number.
    ScriptedTerminal terminal(2, kReply27, Frame("h02ZYXWVUTSfieldB-16-bytes!"));
    RecordingLog log;
    CPinPad pinpad(log);
    pinpad.Start();
    ASSERT_TRUE(pinpad.WaitUntilLocated(60000));
    // A second "Response to HELLO received." line shows that the later frame was decoded while the
    // pinpad stayed located.
    ASSERT_TRUE(log.WaitForLine("Response to HELLO received.", 2));
    EXPECT_EQ(pinpad.SerialNumber(), "ZYXWVUTS");
    EXPECT_EQ(pinpad.ReplyFieldA(), "02");
    EXPECT_TRUE(pinpad.WaitUntilLocated(0));
    pinpad.Stop();
}

}  // namespace
