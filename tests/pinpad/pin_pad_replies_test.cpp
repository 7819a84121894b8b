// The locator against replies no real terminal mode sends: short text, missing fields, bytes
// around frames, and a terminal that turns to noise after it was found. On Linux the terminal
// answers on the master of a pseudo-terminal that a COM port of the test's system root leads to;
// under Windows on the far end of a null-modem line (the test runner's pair of linked
// pseudo-terminals under Wine), whose near end the locator is told to search.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pinpad/pin_pad.h"
#include "platform/serial/serial_port.h"
#include "tests/pinpad/recording_log.h"

#ifdef _WIN32
#include "platform/base/windows_win32.h"
#else
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <climits>

#include "platform/serial/com_ports.h"
#include "tests/support/temp_sysroot.h"
#endif

namespace {

using testing_support::RecordingLog;
using Lines = std::vector<std::string>;

constexpr PinPadTiming kQuick{400, 10};

// A frame written out by hand (the payload must need no stuffing).
std::string Frame(const std::string& payload) {
    char lrc = 0x03;
    for (const char c : payload) {
        lrc ^= c;
    }
    return "\x02" + payload + "\x03" + std::string(1, lrc);
}

const std::string kReply27 = Frame("h01ABCDEFGHfieldB-16-bytes!");

#ifdef _WIN32
// The two ends of the null-modem line the test runner joins (scripts/wine-serial-line.sh).
constexpr int kPort = 21;
constexpr const char* kFarEndName = "\\\\.\\COM22";

// Wine's own differences from Windows are noted where a test meets them.
bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#else
constexpr int kPort = 2;
#endif
const std::string kPortName = "COM" + std::to_string(kPort);

// The machine the test runs on, as the locator needs it: on Linux a system root of the test's
// own, where the terminal's port is made; under Windows the machine's own ports.
struct Machine {
#ifndef _WIN32
    testing_support::TempSysroot root;
#endif
};

// A terminal on the far end of the locator's port, answering every HELLO with a fixed reply;
// `later` follows the first reply after a pause.
class ScriptedTerminal {
public:
    ScriptedTerminal(std::string reply, std::string later = {})
        : reply_(std::move(reply)), later_(std::move(later)) {
#ifdef _WIN32
        if (!peer_.Open(kFarEndName)) {
            ADD_FAILURE() << "the far end " << kFarEndName << " does not open";
            return;
        }
        // Reads come back after a short quiet spell, so that the loop sees its stop flag; what
        // an earlier test left on the line is read away first.
        peer_.SetCommTimeouts({0, 0, 20, 0, 0});
        char buffer[256];
        std::size_t n = 0;
        while (peer_.Read(buffer, sizeof buffer, &n) && n > 0) {
        }
#else
        char name[PATH_MAX];
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0 ||
            !platform::MapComPort(kPort, name)) {
            ADD_FAILURE() << "no pseudo-terminal for " << kPortName;
            return;
        }
#endif
        thread_ = std::thread([this] { Run(); });
    }
    ScriptedTerminal(const ScriptedTerminal&) = delete;
    ScriptedTerminal& operator=(const ScriptedTerminal&) = delete;
    ~ScriptedTerminal() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
#ifndef _WIN32
        close(master_);
        close(slave_);
#endif
    }

private:
    // Bytes from the locator; 0 when none came for a moment.
    std::size_t Receive(char* buffer, std::size_t size) {
#ifdef _WIN32
        std::size_t n = 0;
        return peer_.Read(buffer, size, &n) ? n : 0;
#else
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) {
            return 0;
        }
        const ssize_t n = read(master_, buffer, size);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
#endif
    }
    void Send(const std::string& bytes) {
#ifdef _WIN32
        std::size_t written = 0;
        peer_.Write(bytes.data(), bytes.size(), &written);
#else
        (void)!write(master_, bytes.data(), bytes.size());
#endif
    }

    void Run() {
        std::string received;
        bool laterSent = later_.empty();
        while (!stop_) {
            char buffer[256];
            const std::size_t n = Receive(buffer, sizeof buffer);
            if (n == 0) {
                continue;
            }
            received.append(buffer, n);
            const auto hello = received.find("STS~GSX~1~\r");
            if (hello == std::string::npos) {
                continue;
            }
            received.erase(0, hello + 11);
            Send(reply_);
            if (!laterSent) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                Send(later_);
                laterSent = true;
            }
        }
    }

    std::string reply_;
    std::string later_;
#ifdef _WIN32
    platform::SerialPort peer_;
#else
    int master_ = -1;
    int slave_ = -1;
#endif
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A locator that searches the terminal's port: under Windows the one port of the line, since a
// search of every port would meet the machine's own; on Linux every port of the system root,
// which has only the terminal's.
void SearchTheTerminalsPort(CPinPad& pinpad) {
#ifdef _WIN32
    pinpad.SetRequestedPort(kPort);
#else
    (void)pinpad;
#endif
}

struct ReplyCase {
    const char* name;
    std::string reply;
    bool located;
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
    [[maybe_unused]] Machine machine;
    ScriptedTerminal terminal(c.reply);
    RecordingLog log;
    bool located = false;
    std::string serial;
    {
        CPinPad pinpad(log);
        SearchTheTerminalsPort(pinpad);
        pinpad.SetTimingForTests(kQuick);
        pinpad.Start();
        located = pinpad.WaitUntilLocated(60000);
        pinpad.Stop();
        serial = pinpad.SerialNumber();
    }
    EXPECT_EQ(located, c.located);
    EXPECT_EQ(serial, c.serial);
    Lines expected;
    for (int pass = 0; pass < (c.located ? 1 : 4); ++pass) {
        expected.insert(expected.end(), {"Locating pinpad...",
                                         "Testing for a pinpad on " + kPortName + ":115200...",
                                         "Sending HELLO message."});
        expected.insert(expected.end(), c.talk.begin(), c.talk.end());
    }
    EXPECT_EQ(log.Lines(), expected);
}

const std::string kSilent = "No valid pinpad response received within the timeout period.";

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
    [[maybe_unused]] Machine machine;
    ScriptedTerminal terminal(kReply27, "line noise");
    RecordingLog log;
    CPinPad pinpad(log);
    SearchTheTerminalsPort(pinpad);
    pinpad.Start();
    ASSERT_TRUE(pinpad.WaitUntilLocated(60000));
#ifdef _WIN32
    if (UnderWine()) {
        // Wine opens a COM port that is open already, where Windows refuses it with a sharing
        // violation: the port opening proves nothing there, so the locator's own word that it
        // has let the terminal go is waited for instead.
        for (int attempt = 0; attempt < 6000 && pinpad.WaitUntilLocated(0); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_FALSE(pinpad.WaitUntilLocated(0));
        EXPECT_EQ(pinpad.SerialNumber(), "ABCDEFGH");
        pinpad.Stop();
        return;
    }
#endif
    // The locator lets the port go on its own once the noise comes.
    platform::SerialPort port;
    for (int attempt = 0; attempt < 6000 && !port.Open(kPortName); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(port.IsOpen());
    EXPECT_FALSE(pinpad.WaitUntilLocated(0));
    EXPECT_EQ(pinpad.SerialNumber(), "ABCDEFGH");
    pinpad.Stop();
}

TEST(LocatorAfterFinding, LaterFramesAreStillDecoded) {
    [[maybe_unused]] Machine machine;
    // A second HELLO reply after the first carries a new serial number.
    ScriptedTerminal terminal(kReply27, Frame("h02ZYXWVUTSfieldB-16-bytes!"));
    RecordingLog log;
    CPinPad pinpad(log);
    SearchTheTerminalsPort(pinpad);
    pinpad.Start();
    ASSERT_TRUE(pinpad.WaitUntilLocated(60000));
    ASSERT_TRUE(log.WaitForLine("Response to HELLO received.", 2));
    EXPECT_EQ(pinpad.SerialNumber(), "ZYXWVUTS");
    EXPECT_EQ(pinpad.ReplyFieldA(), "02");
    EXPECT_TRUE(pinpad.WaitUntilLocated(0));
    pinpad.Stop();
}

}  // namespace
