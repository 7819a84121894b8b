// What serial ports are on Linux: the system root's port links, pseudo-terminals held exclusively
// against other processes, the termios settings a port's line gets, and a line that hangs up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/last_error.h"
#include "platform/serial/com_ports.h"
#include "platform/serial/serial_port.h"
#include "tests/support/temp_sysroot.h"

namespace {

using platform::CommConfig;
using platform::kMaxDword;
using platform::SerialPort;

constexpr int kPort = 5;

// A pseudo-terminal whose far side is COM5 of the test's system root. The test holds both
// sides, so closing the port never hangs the line up.
class SerialPortTest : public testing::Test {
protected:
    // Runs after root, which is declared first, so the COM5 link goes into this test's system
    // root. If openpty fails, master and slave stay -1 and device stays empty, and the destructor
    // then skips both closes.
    SerialPortTest() {
        char name[PATH_MAX];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        device = name;
        EXPECT_TRUE(platform::MapComPort(kPort, device));
    }
    // Closes only descriptors still held. A test that closes master itself sets it to -1 so it is
    // not closed twice.
    ~SerialPortTest() override {
        if (master >= 0) {
            close(master);
        }
        if (slave >= 0) {
            close(slave);
        }
    }

    // If tcgetattr fails, the failure is recorded and the zeroed settings are returned, so later
    // flag checks compare against zeros.
    termios LineSettings() const {
        termios t{};
        // The master reports the settings of its far side.
        EXPECT_EQ(tcgetattr(master, &t), 0);
        return t;
    }
    // TIOCGEXCL reports whether the tty's exclusive mode is set. The value starts at -1, so a
    // failed ioctl is recorded and then reads as set.
    bool ExclusiveFlag() const {
        int exclusive = -1;
        EXPECT_EQ(ioctl(slave, TIOCGEXCL, &exclusive), 0);
        return exclusive != 0;
    }

    // Destroyed after the destructor body runs, so the descriptors are closed before the system
    // root goes away.
    testing_support::TempSysroot root;
    int master = -1;
    int slave = -1;
    std::string device;
};

// Uses only its own system root and no pseudo-terminal. Mapping to a path that does not exist
// still succeeds and lists as not present. The list comes back ordered by port number: COM3 comes
// before COM12, although COM12 was mapped first.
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

    // The first unmap drops the list from 2 entries to 1. The second unmap finds no link and
    // reports file-not-found.
    EXPECT_TRUE(platform::UnmapComPort(3));
    EXPECT_FALSE(platform::UnmapComPort(3));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
    EXPECT_EQ(platform::ListComPorts().size(), 1u);
    // 0 and 257 are refused as port numbers before any link is made.
    for (const int port : {0, 257}) {
        EXPECT_FALSE(platform::MapComPort(port, "/dev/null"));
        EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
    }
}

TEST_F(SerialPortTest, PortsWithoutADeviceDoNotExist) {
    // A link to a path that does not exist. Open must tell this apart from a port with no link at
    // all, yet both report file-not-found.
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
        // A fresh port for each case, so IsOpen reflects only that case's failed Open.
        SerialPort port;
        EXPECT_FALSE(port.Open(c.name)) << c.name;
        EXPECT_EQ(platform::GetLastError(), c.error) << c.name;
        EXPECT_FALSE(port.IsOpen());
    }
    SerialPort port;
    // Lowercase "com5" opens the fixture's port, so the COM name is matched without regard to
    // case.
    EXPECT_TRUE(port.Open("\\\\.\\com5"));
}

TEST_F(SerialPortTest, AnOpenPortIsBusyForEveryOtherOpenUntilClosed) {
    SerialPort first;
    ASSERT_TRUE(first.Open("\\\\.\\COM5"));
    EXPECT_TRUE(ExclusiveFlag());
    SerialPort second;
    // A bare "COM5" without the device prefix names the same port and is refused while first holds
    // it.
    EXPECT_FALSE(second.Open("COM5"));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);

    // Another process is refused too.
    const pid_t child = fork();
    // The child opens the device on its own. Its exit status carries the error number, and _exit
    // skips the test framework's teardown in the child.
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
        // Kills the child if the test process dies. The getppid check catches a parent that died
        // before prctl took effect.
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
    // Each side closes the ends it does not use. Closing release[1] at the parent then gives the
    // child end-of-file and lets it exit.
    close(ready[1]);
    close(release[0]);
    char opened = 0;
    ASSERT_EQ(read(ready[0], &opened, 1), 1);
    EXPECT_EQ(opened, 'y');
    SerialPort port;
    EXPECT_FALSE(port.Open("COM5"));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
    // The child exits through _exit without running its port's destructor. The test expects the
    // hold to end with the process all the same.
    close(release[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(ready[0]);
    EXPECT_TRUE(port.Open("COM5"));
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

    // Applies other first, then terminal, so each pass flips every checked flag away from what the
    // previous pass set.
    for (const CommConfig& config : {other, terminal}) {
        ASSERT_TRUE(port.SetCommConfig(config)) << platform::GetLastError();
        const termios t = LineSettings();
        // The two configs differ in speed, so the speed tells which one this pass applied.
        const bool isOther = config.baudRate == 9600;
        EXPECT_EQ(cfgetospeed(&t), isOther ? B9600 : B115200);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & PARENB, 0u);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, isOther);
        // Neither config sets outxCtsFlow, so CRTSCTS here follows the RTS handshake mode alone.
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, isOther);
        EXPECT_EQ((t.c_iflag & (IXON | IXOFF)) != 0, isOther);
        EXPECT_EQ((t.c_iflag & INPCK) != 0, isOther);
        // Both passes must leave the line raw: no canonical input, echo, signals or output
        // processing.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));

        // Compares against what was asked, so fields the tty does not store, such as DTR mode,
        // must be kept by the port itself.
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
             // The pseudo-terminal forces 8 bits with no parity, so this is refused only if the
             // port checks the line after applying the settings.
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
        // Each case starts from an unchanged copy of base, so only the one change under test
        // differs.
        CommConfig config = base;
        c.change(config);
        EXPECT_FALSE(port.SetCommConfig(config)) << c.what;
        EXPECT_EQ(platform::GetLastError(), c.error) << c.what;
    }
    // Setting the read interval, read multiplier and read total constant all to kMaxDword is
    // refused.
    EXPECT_FALSE(port.SetCommTimeouts({kMaxDword, kMaxDword, kMaxDword, 0, 0}));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
}

TEST_F(SerialPortTest, ALineThatHangsUpFailsReadsAndWrites) {
    SerialPort port;
    ASSERT_TRUE(port.Open("COM5"));
    // Read and write each get a 1000 ms limit, so a port that missed the hang-up would return
    // instead of blocking the test.
    ASSERT_TRUE(port.SetCommTimeouts({0, 0, 1000, 0, 1000}));
    // Closing the master hangs up the line. Setting it to -1 keeps the destructor from closing it
    // again.
    close(master);
    master = -1;
    char buffer[16];
    std::size_t got = 0;
    EXPECT_FALSE(port.Read(buffer, sizeof buffer, &got));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorDeviceNotConnected);
    EXPECT_EQ(got, 0u);
    std::size_t written = 0;
    // The write fails as well. Its error code is not checked.
    EXPECT_FALSE(port.Write("x", 1, &written));
}

}  // namespace
