// Serial ports of the layer over a line with a far end the test controls: port names, busy
// ports, bytes both ways, line settings read back, and the read and write time-outs. On Linux
// the far end is the master of a pseudo-terminal that COM5 of the test's system root leads to;
// under Windows it is a second COM port joined to the first by a null-modem line (the test
// runner's pair of linked pseudo-terminals under Wine).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/serial/com_ports.h"
#include "platform/serial/serial_port.h"
#include "tests/support/wine.h"

#ifdef _WIN32
#include "platform/base/windows_win32.h"
#else
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <climits>

#include "tests/support/temp_sysroot.h"
#endif

namespace {

using platform::CommConfig;
using platform::CommTimeouts;
using platform::kMaxDword;
using platform::SerialPort;

#ifdef _WIN32
// The two ends of the null-modem line the test runner joins (scripts/wine-serial-line.sh).
constexpr const char* kPortName = "\\\\.\\COM21";
constexpr const char* kFarEndName = "\\\\.\\COM22";

// Wine's own differences from Windows are noted where a test meets them.
using testing_support::UnderWine;
#else
constexpr const char* kPortName = "\\\\.\\COM5";
#endif

// The far end of the line the port under test is on.
class FarEnd {
public:
    FarEnd() {
#ifdef _WIN32
        if (!peer_.Open(kFarEndName)) {
            ADD_FAILURE() << "the far end " << kFarEndName
                          << " does not open: " << platform::GetLastError();
        }
        // What an earlier test left on the line is no part of this one.
        peer_.SetCommTimeouts({0, 0, 200, 0, 0});
        Received();
#else
        char name[PATH_MAX];
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        EXPECT_TRUE(platform::MapComPort(5, name));
#endif
    }
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;
    ~FarEnd() {
#ifndef _WIN32
        close(master_);
        close(slave_);
#endif
    }

    // Sends bytes to the port under test.
    void Send(const std::string& bytes) {
#ifdef _WIN32
        std::size_t written = 0;
        ASSERT_TRUE(peer_.Write(bytes.data(), bytes.size(), &written));
        ASSERT_EQ(written, bytes.size());
#else
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
#endif
    }
    // Everything the port has sent so far: what comes until the line has been quiet a while.
    std::string Received() {
        std::string bytes;
        char buffer[4096];
#ifdef _WIN32
        for (;;) {
            std::size_t n = 0;
            if (!peer_.Read(buffer, sizeof buffer, &n) || n == 0) {
                break;
            }
            bytes.append(buffer, n);
        }
#else
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, 200) > 0) {
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
#endif
        return bytes;
    }
    // Reads until count bytes have come or the line has been quiet for a while.
    std::string ReceiveUpTo(std::size_t count) {
        std::string bytes;
        std::vector<char> buffer(65536);
        while (bytes.size() < count) {
#ifdef _WIN32
            std::size_t n = 0;
            if (!peer_.SetCommTimeouts({0, 0, 2000, 0, 0}) ||
                !peer_.Read(buffer.data(), buffer.size(), &n) || n == 0) {
                break;
            }
#else
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) {
                break;
            }
            const ssize_t n = read(master_, buffer.data(), buffer.size());
            if (n <= 0) {
                break;
            }
#endif
            bytes.append(buffer.data(), static_cast<std::size_t>(n));
        }
        return bytes;
    }

private:
#ifdef _WIN32
    SerialPort peer_;
#else
    testing_support::TempSysroot root_;
    int master_ = -1;
    int slave_ = -1;
#endif
};

class SerialPortTest : public testing::Test {
protected:
    // Opens the port under test with nothing waiting in it: under Windows the line outlives the
    // test, and bytes an earlier test's far end sent late are no part of this one.
    static bool OpenQuiet(SerialPort& port) {
        if (!port.Open(kPortName)) {
            return false;
        }
#ifdef _WIN32
        char buffer[4096];
        std::size_t n = 0;
        port.SetCommTimeouts({0, 0, 100, 0, 0});
        while (port.Read(buffer, sizeof buffer, &n) && n > 0) {
        }
        port.SetCommTimeouts({});
#endif
        return true;
    }

    FarEnd line;
};

// Whether Windows' own checks of a device control block can be seen here: Wine keeps neither
// the parity check nor the DTR and RTS modes it was given (it reads them back from the line),
// and takes stop bits that do not fit the data bits.
bool ChecksTheControlBlock() {
#ifdef _WIN32
    return !UnderWine();
#else
    return true;
#endif
}

TEST(ComPortNames, OnlyComDeviceNamesHaveANumber) {
    const struct {
        const char* name;
        int port;
    } cases[] = {
        {"\\\\.\\COM3", 3}, {"COM3", 3},     {"com12", 12},      {"\\\\.\\com200", 200},
        {"//./COM7", 7},    {"COM256", 256}, {"COM257", 0},      {"COM0", 0},
        {"COM03", 0},       {"COM", 0},      {"COM3x", 0},       {"LPT1", 0},
        {"\\\\.\\", 0},     {"C:\\COM3", 0}, {"\\\\?\\COM3", 0}, {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ComPortNumber(c.name), c.port) << c.name;
    }
}

TEST(SerialPortNames, PortsThatDoNotExistFailWithFileNotFound) {
    for (const char* name : {"\\\\.\\COM77", "COM199", "\\\\.\\PRN", "LPT1", "COM03"}) {
        SerialPort port;
        EXPECT_FALSE(port.Open(name)) << name;
        EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound) << name;
        EXPECT_FALSE(port.IsOpen());
    }
}

TEST_F(SerialPortTest, ASecondOpenIsRefusedUntilTheFirstCloses) {
#ifdef _WIN32
    if (UnderWine()) {
        // Windows' serial driver lets one handle at a time have a port; Wine opens it again.
        GTEST_SKIP() << "Wine opens a COM port that is already open";
    }
#endif
    SerialPort first;
    ASSERT_TRUE(first.Open(kPortName));
    SerialPort second;
    EXPECT_FALSE(second.Open(kPortName));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
    first.Close();
    EXPECT_TRUE(second.Open(kPortName));
}

TEST_F(SerialPortTest, EveryByteValuePassesUnchangedBothWays) {
    SerialPort port;
    ASSERT_TRUE(OpenQuiet(port));
    CommConfig config;
    ASSERT_TRUE(port.GetCommConfig(config));
    ASSERT_TRUE(port.SetCommConfig(config));
    ASSERT_TRUE(port.SetCommTimeouts({0, 0, 2000, 0, 0}));
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    std::size_t written = 0;
    ASSERT_TRUE(port.Write(all.data(), all.size(), &written));
    EXPECT_EQ(written, all.size());
    EXPECT_EQ(line.Received(), all);  // no CR or LF translation, no output processing

    line.Send(all);  // ^C, ^Z, ^S, CR... are data, not line control
    std::string back(all.size(), '\0');
    std::size_t got = 0;
    ASSERT_TRUE(port.Read(back.data(), back.size(), &got));
    EXPECT_EQ(back.substr(0, got), all);
}

TEST_F(SerialPortTest, LineSettingsReadBackAsSet) {
    SerialPort port;
    ASSERT_TRUE(OpenQuiet(port));
    // The terminal's line, then a different one, each applied over what the port had.
    CommConfig terminal;
    ASSERT_TRUE(port.GetCommConfig(terminal));
    terminal.baudRate = 115200;
    terminal.byteSize = 8;
    terminal.parity = platform::Parity::kNone;
    terminal.stopBits = platform::StopBits::kOne;
    terminal.dtrControl = platform::DtrControl::kEnable;
    terminal.rtsControl = platform::RtsControl::kEnable;
    terminal.outX = terminal.inX = terminal.outxCtsFlow = terminal.parityCheck = false;
    CommConfig other = terminal;
    other.baudRate = 9600;
    other.stopBits = platform::StopBits::kTwo;
    other.outX = other.inX = other.parityCheck = true;
    other.rtsControl = platform::RtsControl::kHandshake;
    other.dtrControl = platform::DtrControl::kDisable;

    for (const CommConfig& config : {other, terminal}) {
        ASSERT_TRUE(port.SetCommConfig(config)) << platform::GetLastError();
        CommConfig back;
        ASSERT_TRUE(port.GetCommConfig(back));
        EXPECT_EQ(back.baudRate, config.baudRate);
        EXPECT_EQ(back.byteSize, config.byteSize);
        EXPECT_EQ(back.parity, config.parity);
        EXPECT_EQ(back.stopBits, config.stopBits);
        EXPECT_EQ(back.outX, config.outX);
        EXPECT_EQ(back.inX, config.inX);
        if (ChecksTheControlBlock()) {
            EXPECT_EQ(back.parityCheck, config.parityCheck);
            EXPECT_EQ(back.dtrControl, config.dtrControl);
            EXPECT_EQ(back.rtsControl, config.rtsControl);
        }
    }
}

TEST_F(SerialPortTest, FramingsThatCannotBeAreRefused) {
    if (!ChecksTheControlBlock()) {
        // Windows refuses 5 data bits with 2 stop bits, 6 to 8 with 1.5, and more than 8; Wine
        // takes the stop bits and refuses 9 data bits with 50.
        GTEST_SKIP() << "Wine does not check the framing as Windows does";
    }
    SerialPort port;
    ASSERT_TRUE(OpenQuiet(port));
    CommConfig base;
    ASSERT_TRUE(port.GetCommConfig(base));
    base.baudRate = 9600;
    const struct {
        const char* what;
        std::uint8_t byteSize;
        platform::StopBits stopBits;
    } cases[] = {
        {"9 data bits", 9, platform::StopBits::kOne},
        {"1.5 stop bits with 8 data bits", 8, platform::StopBits::kOnePointFive},
        {"2 stop bits with 5 data bits", 5, platform::StopBits::kTwo},
    };
    for (const auto& c : cases) {
        CommConfig config = base;
        config.byteSize = c.byteSize;
        config.stopBits = c.stopBits;
        EXPECT_FALSE(port.SetCommConfig(config)) << c.what;
        EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter) << c.what;
    }
}

// One read under a set of time-outs: what was there before it, what the far end sends while
// it runs (after pauses from the start of the read), and what it must return.
struct ReadCase {
    const char* name;
    CommTimeouts timeouts;
    std::size_t asked;
    std::string before;
    std::vector<std::pair<int, std::string>> during;  // milliseconds after the start, bytes
    std::string expected;
};

// Test names in CTest show the case by its name.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialReadTimeouts : public SerialPortTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(SerialReadTimeouts, ReturnWhatTheRulesSay) {
    const ReadCase& c = GetParam();
#ifdef _WIN32
    const bool firstBytes = c.timeouts.readIntervalTimeout == kMaxDword &&
                            c.timeouts.readTotalTimeoutMultiplier == kMaxDword;
    if (firstBytes && !c.expected.empty() && UnderWine()) {
        // Windows returns at once with the bytes there are, or with the first to come; Wine
        // waits out the whole constant for every byte asked for.
        GTEST_SKIP() << "Wine reads the first-bytes time-outs as a plain total time-out";
    }
#endif
    SerialPort port;
    ASSERT_TRUE(OpenQuiet(port));
    ASSERT_TRUE(port.SetCommTimeouts(c.timeouts));
    if (!c.before.empty()) {
        line.Send(c.before);
        // The bytes are in the line's buffer before the read starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::thread farEnd([this, &c] {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& [at, bytes] : c.during) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(at));
            line.Send(bytes);
        }
    });
    std::string buffer(c.asked, '\0');
    std::size_t got = 99;
    const bool ok = port.Read(buffer.data(), buffer.size(), &got);
    farEnd.join();
    EXPECT_TRUE(ok) << platform::GetLastError();
    EXPECT_EQ(buffer.substr(0, got), c.expected);
    EXPECT_EQ(got, c.expected.size());
}

constexpr std::uint32_t M = kMaxDword;

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialReadTimeouts,
    testing::Values(
        ReadCase{"AtOnceWithWhatIsThere", {M, 0, 0, 0, 0}, 10, "hello", {{300, "late"}}, "hello"},
        ReadCase{"AtOnceWithNothing", {M, 0, 0, 0, 0}, 10, "", {{300, "late"}}, ""},
        ReadCase{"FirstBytesAlreadyThere", {M, M, 5000, 0, 0}, 10, "ab", {{300, "cd"}}, "ab"},
        ReadCase{
            "FirstBytesWaitedFor", {M, M, 5000, 0, 0}, 10, "", {{100, "ab"}, {700, "cd"}}, "ab"},
        ReadCase{"FirstBytesNeverCome", {M, M, 100, 0, 0}, 10, "", {{600, "late"}}, ""},
        ReadCase{"TotalConstantEndsAShortRead", {0, 0, 250, 0, 0}, 10, "", {{0, "abcd"}}, "abcd"},
        ReadCase{"TotalGrowsWithTheBytesAsked",
                 {0, 300, 0, 0, 0},
                 4,
                 "",
                 {{0, "ab"}, {300, "cd"}},
                 "abcd"},
        ReadCase{
            "SmallMultiplierEndsEarly", {0, 40, 0, 0, 0}, 4, "", {{0, "ab"}, {700, "cd"}}, "ab"},
        ReadCase{"CountReachedLeavesTheRest", {0, 0, 0, 0, 0}, 4, "abcdefgh", {}, "abcd"},
        ReadCase{
            "NoTimeoutsWaitForEveryByte", {0, 0, 0, 0, 0}, 4, "", {{0, "ab"}, {300, "cd"}}, "abcd"},
        ReadCase{"IntervalEndsAReadAfterAPause",
                 {100, 0, 0, 0, 0},
                 10,
                 "",
                 {{0, "abc"}, {700, "def"}},
                 "abc"},
        ReadCase{"IntervalWaitsForTheFirstByte", {100, 0, 0, 0, 0}, 10, "", {{400, "abc"}}, "abc"},
        ReadCase{"IntervalKeepsASteadyStream",
                 {400, 0, 0, 0, 0},
                 10,
                 "",
                 {{0, "ab"}, {100, "cd"}, {200, "ef"}},
                 "abcdef"},
        ReadCase{"TotalEndsAReadThatNeverStarts", {50, 0, 200, 0, 0}, 10, "", {{700, "late"}}, ""},
        ReadCase{"LongIntervalIsNoSpecialCase", {M, 0, 250, 0, 0}, 10, "", {{0, "ab"}}, "ab"}),
    [](const testing::TestParamInfo<ReadCase>& param) { return std::string(param.param.name); });

TEST_F(SerialPortTest, AWriteThatTimesOutReportsWhatItWrote) {
    SerialPort port;
    ASSERT_TRUE(OpenQuiet(port));
    ASSERT_TRUE(port.SetCommTimeouts({0, 0, 0, 0, 100}));
    // Nobody reads the far end, so the line fills up.
    const std::string big(4 << 20, 'x');
    std::size_t written = 0;
    EXPECT_TRUE(port.Write(big.data(), big.size(), &written));
    EXPECT_LT(written, big.size());
}

TEST_F(SerialPortTest, AWriteWithoutTimeoutsWaitsUntilEverythingIsWritten) {
    SerialPort port;
    ASSERT_TRUE(OpenQuiet(port));
    std::string big(1 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>('a' + i % 26);
    }
    std::string received;
    std::thread farEnd([this, &received, &big] { received = line.ReceiveUpTo(big.size()); });
    std::size_t written = 0;
    EXPECT_TRUE(port.Write(big.data(), big.size(), &written));
    farEnd.join();
    EXPECT_EQ(written, big.size());
    EXPECT_TRUE(received == big);
}

TEST_F(SerialPortTest, AClosedPortRefusesEverything) {
    SerialPort port;
    CommConfig config;
    char buffer[4];
    std::size_t n = 0;
    EXPECT_FALSE(port.GetCommConfig(config));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
    EXPECT_FALSE(port.SetCommTimeouts({}));
    EXPECT_FALSE(port.Read(buffer, sizeof buffer, &n));
    EXPECT_FALSE(port.Write(buffer, sizeof buffer, &n));
}

#ifdef _WIN32
TEST(ComPortList, EveryPortListedIsTheMachinesAndOpens) {
    int previous = 0;
    for (const platform::ComPortLink& link : platform::ListComPorts()) {
        EXPECT_GT(link.port, previous);
        previous = link.port;
        EXPECT_TRUE(link.present);
        EXPECT_FALSE(link.device.empty());
        // A port of the list exists: it opens, or somebody has it.
        SerialPort port;
        const std::string name = "COM" + std::to_string(link.port);
        if (!port.Open(name)) {
            EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied) << name;
        }
    }
}
#endif

}  // namespace
