// The pinpad locator against the simulated terminal in each of its modes, and the ports around
// it: absent, busy, silent; starting, stopping and starting again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <vector>

#include "pinpad/pin_pad.h"
#include "platform/base/last_error.h"
#include "platform/serial/com_ports.h"
#include "platform/serial/serial_port.h"
#include "tests/pinpad/recording_log.h"
#include "tests/support/pinpad_sim.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::PinpadSim;
using testing_support::RecordingLog;
using Lines = std::vector<std::string>;

// For searches that find nothing: a short window per port and almost no wait between passes.
constexpr PinPadTiming kQuick{400, 10};
// The product's own times.
constexpr PinPadTiming kProduct{};

// A search that finds nothing runs this many passes before the wait reports failure. That is why
// failing cases expect four copies of a pass in the log.
constexpr int kPasses = 4;

// Holds what a search left behind, read after Stop, plus every log line it wrote.
struct SearchResult {
    bool located = false;
    std::string serial;
    std::string fieldA;
    std::string fieldB;
    bool loopBack = false;
    int port = 0;
    Lines log;
};

// One search to its end, the way the terminal configuration action runs it: start, wait,
// stop, destroy.
SearchResult Search(int requestedPort, const PinPadTiming& timing) {
    RecordingLog log;
    SearchResult result;
    {
        // The scope makes the locator be destroyed before the log is read, so any line it writes
        // while stopping or being destroyed is part of the result.
        CPinPad pinpad(log);
        pinpad.SetTimingForTests(timing);
        pinpad.SetRequestedPort(requestedPort);
        pinpad.Start();
        result.located = pinpad.WaitUntilLocated(60000);
        pinpad.Stop();
        // The serial, the reply's fields and the port are read after Stop, so the tests check that
        // they outlive the search.
        result.serial = pinpad.SerialNumber();
        result.fieldA = pinpad.ReplyFieldA();
        result.fieldB = pinpad.ReplyFieldB();
        result.loopBack = pinpad.LoopBackDetected();
        result.port = pinpad.LocatedPort();
    }
    result.log = log.Lines();
    return result;
}

// The lines of one pass that tests one port, and of several passes that do the same.
Lines PortLines(int port, const Lines& talk) {
    // Every attempt on a port opens with this line, naming the port and 115200 baud, followed by
    // whatever talk that port produced.
    Lines lines = {"Testing for a pinpad on COM" + std::to_string(port) + ":115200..."};
    lines.insert(lines.end(), talk.begin(), talk.end());
    return lines;
}
// Each pass starts with "Locating pinpad...", so Passes(4, lines) gives four such headers, each
// followed by the same lines.
Lines Passes(int count, const Lines& eachPass) {
    Lines lines;
    for (int i = 0; i < count; ++i) {
        lines.push_back("Locating pinpad...");
        lines.insert(lines.end(), eachPass.begin(), eachPass.end());
    }
    return lines;
}

std::string Received(int bytes) {
    return "Received " + std::to_string(bytes) + " bytes of data from pinpad.";
}

const std::string kHelloSent = "Sending HELLO message.";
const std::string kFramedReply = "Response to HELLO received.";
const std::string kProcessed = "Data processed ok.";
const std::string kInitialized = "Pinpad has initialized!";
const std::string kDetected = "Pinpad detected!";
const std::string kSilent = "No valid pinpad response received within the timeout period.";
const std::string kNotDetected = "No pinpad detected.";
// The serial is eight bytes: S, three control bytes and 1234. The literal is split because a hex
// escape takes every hex digit after it, so "\x10" written directly before "1234" would be read as
// one escape.
const std::string kStuffedSerial(
    "S\x02\x03\x10"
    "1234",
    8);

// Describes one simulator mode: the serial argument the simulator gets, whether the locator should
// find it and with what serial, whether loop back should be reported, and the exact talk logged
// for the port.
struct ModeCase {
    const char* name;
    const char* mode;
    std::string serialArgument;
    bool located;
    std::string serial;
    bool loopBack;
    Lines talk;  // after "Testing for a pinpad...", on every pass when the search fails
};

// Test names in CTest show the case by its name.
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

// Each ModeCase runs the same test, with the simulator on COM3 and the locator scanning all ports.
class LocatorModes : public testing::TestWithParam<ModeCase> {};

TEST_P(LocatorModes, FindTheTerminalOrNotAsItAnswers) {
    const ModeCase& c = GetParam();
    testing_support::TempSysroot root;
    PinpadSim terminal(root, 3, c.mode, c.serialArgument);
    ASSERT_TRUE(terminal.Started()) << terminal.Output();

    // Found cases use the product's timings. Failing cases use kQuick so that their four passes
    // end quickly.
    const SearchResult result = Search(CPinPad::kAllPorts, c.located ? kProduct : kQuick);
    EXPECT_EQ(result.located, c.located);
    EXPECT_EQ(result.serial, c.serial);
    EXPECT_EQ(result.loopBack, c.loopBack);
    // A search that fails leaves the located port at 0.
    EXPECT_EQ(result.port, c.located ? 3 : 0);
    // A found terminal takes one pass, while a failing case repeats the same lines on each of the
    // four passes. The simulator's output is printed on a mismatch.
    EXPECT_EQ(result.log, Passes(c.located ? 1 : kPasses, PortLines(3, c.talk)))
        << terminal.Output();
}

// Each Received(n) is the byte count the locator logs for a read. Extended first gets four bytes,
// asks for the extended HELLO, then gets a 30-byte framed reply. Flood logs no HELLO at all. The
// last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Sim, LocatorModes,
    testing::Values(
        ModeCase{
            "Text", "text", "", true, "12345678", false, {kHelloSent, Received(39), kDetected}},
        ModeCase{"FramedH",
                 "framed-h",
                 "87654321",
                 true,
                 "87654321",
                 false,
                 {kHelloSent, Received(30), kFramedReply, kProcessed, kInitialized, kDetected}},
        ModeCase{"ZeroSerial",
                 "zero-serial",
                 "",
                 true,
                 "12345678",
                 false,
                 {kHelloSent, Received(49), kFramedReply, kProcessed, kInitialized, kDetected}},
        ModeCase{"Extended",
                 "extended",
                 "",
                 true,
                 "12345678",
                 false,
                 {kHelloSent, Received(4), "Requesting extended HELLO.", kProcessed, Received(30),
                  kFramedReply, kProcessed, kInitialized, kDetected}},
        ModeCase{"Stuffed",
                 "stuffed",
                 kStuffedSerial,
                 true,
                 kStuffedSerial,
                 false,
                 {kHelloSent, Received(38), kFramedReply, kProcessed, kInitialized, kDetected}},
        ModeCase{"LoopBack",
                 "loopback",
                 "",
                 false,
                 "",
                 true,
                 {kHelloSent, Received(8), "Loop back detected, possible cable fault.", kProcessed,
                  kSilent, kNotDetected}},
        ModeCase{"Echo",
                 "echo",
                 "",
                 false,
                 "",
                 false,
                 {kHelloSent, Received(11), "Invalid data received!", kSilent, kNotDetected}},
        ModeCase{"Silent", "silent", "", false, "", false, {kHelloSent, kSilent, kNotDetected}},
        ModeCase{"Flood",
                 "flood",
                 "",
                 false,
                 "",
                 false,
                 {"More than 64KB of data was received on COM port. Assuming non-pinpad device.",
                  kNotDetected}},
        ModeCase{"BadLrc",
                 "bad-lrc",
                 "",
                 false,
                 "",
                 false,
                 {kHelloSent, Received(30), kProcessed, kSilent, kNotDetected}}),
    [](const testing::TestParamInfo<ModeCase>& param) { return std::string(param.param.name); });

TEST(Locator, KeepsTheFieldsOfAFramedReply) {
    testing_support::TempSysroot root;
    PinpadSim plain(root, 4, "framed-h");
    PinpadSim stuffed(root, 9, "stuffed");
    ASSERT_TRUE(plain.Started() && stuffed.Started());
    // The stuffed mode's fields hold control bytes that must come back unchanged. The literal is
    // split wherever a hex escape would otherwise swallow the next letters, as in "\x03" before
    // "FIELD".
    const struct {
        int port;
        std::string fieldA;
        std::string fieldB;
    } cases[] = {
        {4, "01", "PINPAD-SIM-00001"},
        {9, "\x10\x02",
         std::string("SIM\x03"
                     "FIELD\x10"
                     "B\x02"
                     "STUF")},
    };
    // Each simulator is searched for on its own requested port with the product's timings.
    for (const auto& c : cases) {
        const SearchResult result = Search(c.port, kProduct);
        ASSERT_TRUE(result.located) << c.port;
        EXPECT_EQ(result.fieldA, c.fieldA) << c.port;
        EXPECT_EQ(result.fieldB, c.fieldB) << c.port;
    }
}

TEST(Locator, SendsTheExtendedRequestAsOneFrame) {
    testing_support::TempSysroot root;
    PinpadSim terminal(root, 3, "extended");
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(Search(3, kProduct).located);
    // The simulator logs each frame it receives as one recv line of hex bytes, so finding the
    // whole request on a single line shows it arrived as one frame.
    EXPECT_NE(terminal.Output().find("recv 02 49 03 4a\n"), std::string::npos) << terminal.Output();
}

TEST(Locator, DecodesAReplySplitOverSeveralReads) {
    testing_support::TempSysroot root;
    // In split mode the reply arrives over several reads. The locator must join them into one
    // framed reply and treat no part as invalid data.
    PinpadSim terminal(root, 3, "split", "24681357");
    ASSERT_TRUE(terminal.Started());
    const SearchResult result = Search(3, kProduct);
    EXPECT_TRUE(result.located);
    EXPECT_EQ(result.serial, "24681357");
    EXPECT_EQ(std::count(result.log.begin(), result.log.end(), kFramedReply), 1);
    EXPECT_EQ(std::count(result.log.begin(), result.log.end(), "Invalid data received!"), 0);
    EXPECT_EQ(result.log.back(), kDetected);
}

// Holds a COM port open in a child process until destroyed, like a service that uses the
// terminal.
class PortHolder {
public:
    // Two pipes are used. The child reports on ready whether it opened the port, then waits on
    // release_ until the parent closes its write end.
    explicit PortHolder(int port) {
        int ready[2];
        // If either pipe cannot be made, no child is started and Held() stays false.
        if (pipe(ready) != 0 || pipe(release_) != 0) {
            return;
        }
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // The child is killed if the parent dies. Checking the parent's pid after prctl covers
            // a parent that died before the request took effect.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(1);
            }
            // Each side closes the ends it does not use. A child that exits without writing then
            // makes the parent's read return 0 instead of blocking, and closing release_[1] in the
            // parent gives the child end of file.
            close(ready[0]);
            close(release_[1]);
            platform::SerialPort held;
            const char opened = held.Open("COM" + std::to_string(port)) ? 'y' : 'n';
            (void)!write(ready[1], &opened, 1);
            char c;
            (void)!read(release_[0], &c, 1);
            // _exit leaves without running the exit handlers and static destructors the child
            // inherited from the test process.
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        char opened = 'n';
        // The port counts as held only when exactly one byte arrived and it is 'y'.
        held_ = read(ready[0], &opened, 1) == 1 && opened == 'y';
        close(ready[0]);
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    // Closing the write end releases the child, which then exits and drops the port. waitpid reaps
    // it before the destructor returns.
    ~PortHolder() {
        close(release_[1]);
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Held() const { return held_; }

private:
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool held_ = false;
};

TEST(Locator, ARequestedPortHeldByAnotherProcessIsReportedAsBusy) {
    testing_support::TempSysroot root;
    PinpadSim terminal(root, 3, "text");
    ASSERT_TRUE(terminal.Started());
    PortHolder holder(3);
    ASSERT_TRUE(holder.Held());

    // A busy requested port yields the access-denied line on each of the four passes and no HELLO
    // at all.
    const SearchResult result = Search(3, kQuick);
    EXPECT_FALSE(result.located);
    EXPECT_EQ(result.log, Passes(kPasses, {"Could not open COM3. Access is denied."}));
}

TEST(Locator, AbsentPortsCostNoLogLines) {
    testing_support::TempSysroot root;
    // A link whose device is gone is as absent as no link.
    ASSERT_TRUE(platform::MapComPort(1, root.Dir() + "/unplugged-adapter"));
    // Scanning all ports, asking for COM1 with its dangling link, and asking for COM9, which was
    // never mapped, all leave only the four pass headers in the log.
    for (const int requested : {CPinPad::kAllPorts, 1, 9}) {
        const SearchResult result = Search(requested, kQuick);
        EXPECT_FALSE(result.located) << requested;
        EXPECT_EQ(result.log, Passes(kPasses, {})) << requested;
    }
}

TEST(Locator, AScanTestsOnlyPresentPortsInOrderUntilOneAnswers) {
    testing_support::TempSysroot root;
    ASSERT_TRUE(platform::MapComPort(1, root.Dir() + "/unplugged-adapter"));
    PinpadSim busy(root, 5, "text", "55555555");
    PinpadSim silent(root, 7, "silent");
    PinpadSim found(root, 200, "framed-h", "20020020");
    ASSERT_TRUE(busy.Started() && silent.Started() && found.Started());
    platform::SerialPort heldHere;  // a second open in the same process is refused as well
    ASSERT_TRUE(heldHere.Open("COM5"));

    // Ports are tried in rising order. COM1 is skipped without a line, COM5 is refused because
    // this process already holds it, COM7 stays silent through its 500 ms window, and COM200
    // answers, which ends the scan in its first pass.
    const SearchResult result = Search(CPinPad::kAllPorts, {500, 10});
    EXPECT_TRUE(result.located);
    EXPECT_EQ(result.port, 200);
    EXPECT_EQ(result.serial, "20020020");
    Lines expected = {"Locating pinpad...", "Could not open COM5. Access is denied."};
    for (const auto& line : PortLines(7, {kHelloSent, kSilent, kNotDetected})) {
        expected.push_back(line);
    }
    for (const auto& line : PortLines(
             200, {kHelloSent, Received(30), kFramedReply, kProcessed, kInitialized, kDetected})) {
        expected.push_back(line);
    }
    EXPECT_EQ(result.log, expected);
}

TEST(Locator, TheFoundPortStaysOpenUntilStop) {
    testing_support::TempSysroot root;
    PinpadSim terminal(root, 3, "framed-h");
    ASSERT_TRUE(terminal.Started());
    RecordingLog log;
    {
        CPinPad pinpad(log);
        pinpad.Start();
        ASSERT_TRUE(pinpad.WaitUntilLocated(60000));
        platform::SerialPort other;
        // While the locator holds COM3 after finding the terminal, another open fails with access
        // denied. Once the locator is stopped and destroyed, the port opens again.
        EXPECT_FALSE(other.Open("COM3"));  // still the locator's
        EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
        pinpad.Stop();
    }
    platform::SerialPort after;
    EXPECT_TRUE(after.Open("COM3"));
}

TEST(Locator, StopEndsTheSearchDuringTheWaitBetweenPasses) {
    testing_support::TempSysroot root;
    RecordingLog log;
    {
        CPinPad pinpad(log);
        // Waits so long that only a stop that really interrupts them lets this test end.
        pinpad.SetTimingForTests({1500, 24 * 3600 * 1000});
        pinpad.Start();
        // No ports exist in this sysroot, so the first pass ends at once, and Stop is called while
        // the locator sits in its day-long wait.
        ASSERT_TRUE(log.WaitForLine("Locating pinpad..."));
        pinpad.Stop();
        // The search ends without a port; the wait says so.
        EXPECT_FALSE(pinpad.WaitUntilLocated(platform::kInfinite));
    }
    // Only the first header was logged, so no second pass started after Stop.
    EXPECT_EQ(log.Lines(), Lines{"Locating pinpad..."});
}

TEST(Locator, StartingAgainClearsTheLoopBackFlagAndSearchesAnew) {
    testing_support::TempSysroot root;
    RecordingLog log;
    // One locator object is started twice on COM3, to show that a second Start resets what the
    // first search left.
    CPinPad pinpad(log);
    pinpad.SetTimingForTests(kQuick);
    pinpad.SetRequestedPort(3);
    {
        // The loop-back simulator lives only in this scope, which frees COM3 for the next
        // simulator on the same port.
        PinpadSim looped(root, 3, "loopback");
        ASSERT_TRUE(looped.Started());
        pinpad.Start();
        EXPECT_FALSE(pinpad.WaitUntilLocated(60000));
        pinpad.Stop();
        // The flag outlives the search, for the caller to see.
        EXPECT_TRUE(pinpad.LoopBackDetected());
    }
    PinpadSim terminal(root, 3, "text", "31313131");
    ASSERT_TRUE(terminal.Started());
    pinpad.Start();
    EXPECT_TRUE(pinpad.WaitUntilLocated(60000));
    // After a successful second search the loop-back flag is false again, and the new serial is
    // reported.
    EXPECT_FALSE(pinpad.LoopBackDetected());
    EXPECT_EQ(pinpad.SerialNumber(), "31313131");
    pinpad.Stop();
}

}  // namespace
