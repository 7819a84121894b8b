// Serial ports of the layer on pseudo-terminals: names, exclusive opens, line settings, and the
// read and write time-outs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/serial/com_ports.h"
#include "platform/serial/serial_port.h"
#include "tests/support/temp_sysroot.h"

namespace {

using platform::CommConfig;
using platform::CommTimeouts;
using platform::kMaxDword;
using platform::SerialPort;

constexpr int kPort = 5;

// A pseudo-terminal whose far side is COM5 of the test's system root. The test holds both
// sides, so closing the port never hangs the line up.
class SerialPortTest : public testing::Test {
protected:
    SerialPortTest() {
        char name[PATH_MAX];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        device = name;
        EXPECT_TRUE(platform::MapComPort(kPort, device));
    }
    ~SerialPortTest() override {
        if (master >= 0) {
            close(master);
        }
        if (slave >= 0) {
            close(slave);
        }
    }

    // Writes what the terminal sends, as the far end of the line.
    void Send(const std::string& bytes) const {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Everything the port has written so far, as the far end reads it.
    std::string Received() const {
        std::string bytes;
        char buffer[4096];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 200) > 0) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }
    termios LineSettings() const {
        termios t{};
        // The master reports the settings of its far side.
        EXPECT_EQ(tcgetattr(master, &t), 0);
        return t;
    }
    bool ExclusiveFlag() const {
        int exclusive = -1;
        EXPECT_EQ(ioctl(slave, TIOCGEXCL, &exclusive), 0);
        return exclusive != 0;
    }

    testing_support::TempSysroot root;
    int master = -1;
    int slave = -1;
    std::string device;
};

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

TEST(ComPortLinks, MapListAndUnmap) {
    testing_support::TempSysroot root;
    ASSERT_TRUE(platform::MapComPort(12, "/dev/null"));
    ASSERT_TRUE(platform::MapComPort(3, root.Dir() + "/absent"));
    ASSERT_TRUE(platform::MapComPort(12, "/dev/zero"));  // a second map replaces the first
    auto ports = platform::ListComPorts();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].port, 3);
    EXPECT_EQ(ports[0].device, root.Dir() + "/absent");
    EXPECT_FALSE(ports[0].present);
    EXPECT_EQ(ports[1].port, 12);
    EXPECT_EQ(ports[1].device, "/dev/zero");
    EXPECT_TRUE(ports[1].present);
    EXPECT_EQ(platform::ComLinkPath(12), root.Root() + "/dosdevices/com12");

    EXPECT_TRUE(platform::UnmapComPort(3));
    EXPECT_FALSE(platform::UnmapComPort(3));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
    EXPECT_EQ(platform::ListComPorts().size(), 1u);
    for (const int port : {0, 257}) {
        EXPECT_FALSE(platform::MapComPort(port, "/dev/null"));
        EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
    }
}

TEST_F(SerialPortTest, PortsWithoutADeviceDoNotExist) {
    ASSERT_TRUE(platform::MapComPort(7, root.Dir() + "/no-such-device"));
    { std::ofstream(root.Dir() + "/plain-file") << "x"; }
    ASSERT_TRUE(platform::MapComPort(8, root.Dir() + "/plain-file"));
    const struct {
        const char* name;
        std::uint32_t error;
    } cases[] = {
        {"\\\\.\\COM6", platform::kErrorFileNotFound},     // no link
        {"\\\\.\\COM7", platform::kErrorFileNotFound},     // a link to nothing
        {"\\\\.\\PRN", platform::kErrorFileNotFound},      // no COM port at all
        {"\\\\.\\COM8", platform::kErrorInvalidFunction},  // no serial device behind it
    };
    for (const auto& c : cases) {
        SerialPort port;
        EXPECT_FALSE(port.Open(c.name)) << c.name;
        EXPECT_EQ(platform::GetLastError(), c.error) << c.name;
        EXPECT_FALSE(port.IsOpen());
    }
    SerialPort port;
    EXPECT_TRUE(port.Open("\\\\.\\com5"));
}

TEST_F(SerialPortTest, AnOpenPortIsBusyForEveryOtherOpenUntilClosed) {
    SerialPort first;
    ASSERT_TRUE(first.Open("\\\\.\\COM5"));
    EXPECT_TRUE(ExclusiveFlag());
    SerialPort second;
    EXPECT_FALSE(second.Open("COM5"));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);

    // Another process is refused too.
    const pid_t child = fork();
    if (child == 0) {
        SerialPort other;
        _exit(other.Open("COM5") ? 0 : static_cast<int>(platform::GetLastError()));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(platform::kErrorAccessDenied));

    // Closing frees the port, and leaves the tty open to others again.
    first.Close();
    EXPECT_FALSE(ExclusiveFlag());
    EXPECT_TRUE(second.Open("COM5"));
}

TEST_F(SerialPortTest, APortHeldByAnotherProcessIsBusyUntilItLetsGo) {
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(1);
        }
        close(ready[0]);
        close(release[1]);
        SerialPort held;
        const char opened = held.Open("COM5") ? 'y' : 'n';
        (void)!write(ready[1], &opened, 1);
        char c;
        (void)!read(release[0], &c, 1);  // until the parent closes its end
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char opened = 0;
    ASSERT_EQ(read(ready[0], &opened, 1), 1);
    EXPECT_EQ(opened, 'y');
    SerialPort port;
    EXPECT_FALSE(port.Open("COM5"));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
    close(release[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(ready[0]);
    EXPECT_TRUE(port.Open("COM5"));
}

TEST_F(SerialPortTest, EveryByteValuePassesUnchangedBothWays) {
    SerialPort port;
    ASSERT_TRUE(port.Open("COM5"));
    ASSERT_TRUE(port.SetCommTimeouts({0, 0, 2000, 0, 0}));
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    std::size_t written = 0;
    ASSERT_TRUE(port.Write(all.data(), all.size(), &written));
    EXPECT_EQ(written, all.size());
    EXPECT_EQ(Received(), all);  // no CR or LF translation, no output processing

    Send(all);  // ^C, ^Z, ^S, CR... are data, not line control
    std::string back(all.size(), '\0');
    std::size_t got = 0;
    ASSERT_TRUE(port.Read(back.data(), back.size(), &got));
    EXPECT_EQ(back.substr(0, got), all);
}

TEST_F(SerialPortTest, LineSettingsReachTheDeviceAndReadBack) {
    SerialPort port;
    ASSERT_TRUE(port.Open("COM5"));
    // The terminal's line, then a different one, each applied over what the port had.
    CommConfig terminal;
    ASSERT_TRUE(port.GetCommConfig(terminal));
    terminal.baudRate = 115200;
    terminal.byteSize = 8;
    terminal.parity = platform::Parity::kNone;
    terminal.stopBits = platform::StopBits::kOne;
    terminal.outX = terminal.inX = terminal.outxCtsFlow = terminal.parityCheck = false;
    // A pseudo-terminal always carries 8 data bits without parity; the rest it keeps.
    CommConfig other = terminal;
    other.baudRate = 9600;
    other.stopBits = platform::StopBits::kTwo;
    other.outX = other.inX = other.parityCheck = true;
    other.rtsControl = platform::RtsControl::kHandshake;
    other.dtrControl = platform::DtrControl::kDisable;

    for (const CommConfig& config : {other, terminal}) {
        ASSERT_TRUE(port.SetCommConfig(config)) << platform::GetLastError();
        const termios t = LineSettings();
        const bool isOther = config.baudRate == 9600;
        EXPECT_EQ(cfgetospeed(&t), isOther ? B9600 : B115200);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & PARENB, 0u);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, isOther);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, isOther);
        EXPECT_EQ((t.c_iflag & (IXON | IXOFF)) != 0, isOther);
        EXPECT_EQ((t.c_iflag & INPCK) != 0, isOther);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));

        CommConfig back;
        ASSERT_TRUE(port.GetCommConfig(back));
        EXPECT_EQ(back.baudRate, config.baudRate);
        EXPECT_EQ(back.byteSize, config.byteSize);
        EXPECT_EQ(back.parity, config.parity);
        EXPECT_EQ(back.stopBits, config.stopBits);
        EXPECT_EQ(back.outX, config.outX);
        EXPECT_EQ(back.inX, config.inX);
        EXPECT_EQ(back.parityCheck, config.parityCheck);
        EXPECT_EQ(back.dtrControl, config.dtrControl);
        EXPECT_EQ(back.rtsControl, config.rtsControl);
    }
}

TEST_F(SerialPortTest, SettingsTheLineCannotTakeAreRefused) {
    SerialPort port;
    ASSERT_TRUE(port.Open("COM5"));
    CommConfig base;
    ASSERT_TRUE(port.GetCommConfig(base));
    const struct {
        const char* what;
        void (*change)(CommConfig&);
        std::uint32_t error;
    } cases[] = {
        // The device keeps 8N: a setting that did not take is no success.
        {"parity the device cannot take",
         [](CommConfig& c) {
             c.byteSize = 7;
             c.parity = platform::Parity::kEven;
         },
         platform::kErrorInvalidParameter},
        {"odd speed", [](CommConfig& c) { c.baudRate = 12345; }, platform::kErrorInvalidParameter},
        {"9 data bits", [](CommConfig& c) { c.byteSize = 9; }, platform::kErrorInvalidParameter},
        {"1.5 stop bits with 8 data bits",
         [](CommConfig& c) { c.stopBits = platform::StopBits::kOnePointFive; },
         platform::kErrorInvalidParameter},
        {"2 stop bits with 5 data bits",
         [](CommConfig& c) {
             c.byteSize = 5;
             c.stopBits = platform::StopBits::kTwo;
         },
         platform::kErrorInvalidParameter},
        {"DSR flow", [](CommConfig& c) { c.outxDsrFlow = true; }, platform::kErrorNotSupported},
        {"DSR sensitivity", [](CommConfig& c) { c.dsrSensitivity = true; },
         platform::kErrorNotSupported},
        {"null stripping", [](CommConfig& c) { c.nullStrip = true; }, platform::kErrorNotSupported},
    };
    for (const auto& c : cases) {
        CommConfig config = base;
        c.change(config);
        EXPECT_FALSE(port.SetCommConfig(config)) << c.what;
        EXPECT_EQ(platform::GetLastError(), c.error) << c.what;
    }
    EXPECT_FALSE(port.SetCommTimeouts({kMaxDword, kMaxDword, kMaxDword, 0, 0}));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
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
    SerialPort port;
    ASSERT_TRUE(port.Open("COM5"));
    ASSERT_TRUE(port.SetCommTimeouts(c.timeouts));
    if (!c.before.empty()) {
        Send(c.before);
        // The bytes are in the line's buffer before the read starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::thread farEnd([this, &c] {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& [at, bytes] : c.during) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(at));
            Send(bytes);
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
    ASSERT_TRUE(port.Open("COM5"));
    ASSERT_TRUE(port.SetCommTimeouts({0, 0, 0, 0, 100}));
    // Nobody reads the far end, so the line fills up.
    const std::string big(4 << 20, 'x');
    std::size_t written = 0;
    EXPECT_TRUE(port.Write(big.data(), big.size(), &written));
    EXPECT_LT(written, big.size());
}

TEST_F(SerialPortTest, AWriteWithoutTimeoutsWaitsUntilEverythingIsWritten) {
    SerialPort port;
    ASSERT_TRUE(port.Open("COM5"));
    std::string big(1 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>('a' + i % 26);
    }
    std::string received;
    std::thread farEnd([this, &received, &big] {
        char buffer[65536];
        while (received.size() < big.size()) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
    });
    std::size_t written = 0;
    EXPECT_TRUE(port.Write(big.data(), big.size(), &written));
    farEnd.join();
    EXPECT_EQ(written, big.size());
    EXPECT_TRUE(received == big);
}

TEST_F(SerialPortTest, ALineThatHangsUpFailsReadsAndWrites) {
    SerialPort port;
    ASSERT_TRUE(port.Open("COM5"));
    ASSERT_TRUE(port.SetCommTimeouts({0, 0, 1000, 0, 1000}));
    close(master);
    master = -1;
    char buffer[16];
    std::size_t got = 0;
    EXPECT_FALSE(port.Read(buffer, sizeof buffer, &got));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorDeviceNotConnected);
    EXPECT_EQ(got, 0u);
    std::size_t written = 0;
    EXPECT_FALSE(port.Write("x", 1, &written));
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

}  // namespace
