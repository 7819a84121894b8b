// The tools around the locator: "sysroot com" and the simulated terminal's command line, link
// and device handling.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <climits>
#include <filesystem>
#include <string>

#include "platform/serial/com_ports.h"
#include "tests/support/pinpad_sim.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::RunProgram;

// Both tool paths are resolved once, when the test binary starts, and every test below runs the
// same built programs.
const std::string kSysroot = BuiltProgram("tools/sysroot");
const std::string kSim = BuiltProgram("tools/pinpad-sim/pinpad-sim");

TEST(SysrootCom, MapsListsAndUnmapsPorts) {
    testing_support::TempSysroot root;
    // The arguments are copied so that `--root <temporary root> com` can go in front of them; each
    // case then only gives the verb and its operands.
    const auto tool = [&root](std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", root.Root(), "com"});
        return RunProgram(kSysroot, args);
    };
    auto run = tool({"map", "3", "/dev/null"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "COM3 -> /dev/null\n");
    // A target that does not exist is still mapped and the run still exits 0; the tool only warns
    // on stderr, and `list` later marks the port "(missing)".
    run = tool({"map", "COM12", root.Dir() + "/adapter"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("does not exist"), std::string::npos);
    // COM3 is listed before COM12, so the order is not plain string order, in which "COM12" would
    // sort before "COM3".
    EXPECT_EQ(tool({"list"}).out, "COM3 /dev/null\nCOM12 " + root.Dir() + "/adapter (missing)\n");
    // The mapping is a symlink named in lower case under the root's dosdevices folder, and it
    // points straight at the given device.
    EXPECT_EQ(std::filesystem::read_symlink(root.Root() + "/dosdevices/com3"), "/dev/null");

    EXPECT_EQ(tool({"unmap", "3"}).exitCode, 0);
    // Unmapping a port that is not mapped fails with exit 1. That keeps it apart from the usage
    // errors below, which exit 2.
    EXPECT_EQ(tool({"unmap", "3"}).exitCode, 1);
    EXPECT_EQ(tool({"list"}).out, "COM12 " + root.Dir() + "/adapter (missing)\n");

    // Each of these is a usage error: the port numbers 0 and 257 are refused, an operand is
    // missing or extra, the verb is unknown, or there is no verb at all.
    for (const std::vector<std::string>& wrong : {std::vector<std::string>{"map", "0", "/dev/null"},
                                                  {"map", "257", "/dev/null"},
                                                  {"map", "3"},
                                                  {"unmap"},
                                                  {"list", "extra"},
                                                  {"bogus"},
                                                  {}}) {
        // The empty argument list has no first word, so the guard keeps `wrong[0]` from being read
        // out of range.
        EXPECT_EQ(tool(wrong).exitCode, 2) << (wrong.empty() ? "" : wrong[0]);
    }
    // `--help` is passed without `--root`, so it has to work before any root is chosen.
    const auto help = RunProgram(kSysroot, {"--help"});
    EXPECT_NE(help.out.find("com map N DEVICE"), std::string::npos);
}

TEST(PinpadSimTool, ExplainsItselfAndRefusesWhatItCannotPlay) {
    const auto help = RunProgram(kSim, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // The help text has to name every playback mode and every option.
    for (const char* mode :
         {"text", "framed-h", "zero-serial", "extended", "loopback", "echo", "silent", "flood",
          "bad-lrc", "split", "stuffed", "--serial", "--device", "--sysroot", "--com"}) {
        EXPECT_NE(help.out.find(mode), std::string::npos) << mode;
    }
    const std::vector<std::string> wrong[] = {
        {"--mode", "chatty"},
        {"--mode", "framed-h", "--serial", "123"},  // a framed serial number has 8 bytes
        {"--mode", "zero-serial", "--serial", "1234567890123"},
        {"--mode", "text", "--serial", "a~b"},
        {"--com", "0"},
        {"--bogus", "x"},
        {"--mode"},
    };
    for (const auto& args : wrong) {
        const auto run = RunProgram(kSim, args);
        // Only some of the argument lists have a second word, so `args[1]` is read only when one
        // exists.
        EXPECT_EQ(run.exitCode, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_FALSE(run.err.empty());
    }
}

TEST(PinpadSimTool, LinksItsPortWhileItRunsAndRemovesTheLinkOnExit) {
    testing_support::TempSysroot root;
    // The link path is taken after the temporary root has been set up, so it belongs to that root.
    const std::string link = platform::ComLinkPath(4);
    {
        testing_support::PinpadSim terminal(root, 4, "silent");
        ASSERT_TRUE(terminal.Started()) << terminal.Output();
        // While it runs, the simulator's COM4 link points at the device it opened.
        EXPECT_EQ(std::filesystem::read_symlink(link), terminal.Device());
        EXPECT_EQ(terminal.Stop(), 0);
        // After a clean stop (exit 0), the simulator has removed its own link.
        EXPECT_FALSE(std::filesystem::is_symlink(link));
        EXPECT_NE(terminal.Output().find("stopped"), std::string::npos);
    }
    {
        // A link that somebody has pointed elsewhere meanwhile is not the terminal's to remove.
        testing_support::PinpadSim terminal(root, 4, "silent");
        ASSERT_TRUE(terminal.Started());
        // The link is repointed while the simulator is still running. On stop it must see that the
        // link is no longer its own and leave it in place.
        ASSERT_TRUE(platform::MapComPort(4, "/dev/null"));
        EXPECT_EQ(terminal.Stop(), 0);
        EXPECT_EQ(std::filesystem::read_symlink(link), "/dev/null");
    }
}

TEST(PinpadSimTool, PlaysTheTerminalOnAGivenDevice) {
    testing_support::TempSysroot root;
    int master = -1;
    int slave = -1;
    // `openpty` writes the name of the slave side here. That name is then handed to the simulator
    // as its device.
    char name[PATH_MAX];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    termios raw{};
    tcgetattr(master, &raw);
    // Raw mode switches off the line discipline's echo and CR/NL translation. Without it the `\r`
    // that ends the request and the reply could be altered or echoed back.
    cfmakeraw(&raw);
    tcsetattr(master, TCSANOW, &raw);
    {
        // The terminal sits on the far side of this pseudo-terminal; the test is the PC.
        testing_support::PinpadSim terminal(root, 6, "text", "66666666", {"--device", name});
        ASSERT_TRUE(terminal.Started()) << terminal.Output();
        EXPECT_EQ(terminal.Device(), name);
        // The request is 11 bytes, and the carriage return at its end completes it.
        ASSERT_EQ(write(master, "STS~GSX~1~\r", 11), 11);
        std::string reply;
        pollfd p{master, POLLIN, 0};
        // Reading stops at the first CR, at a read that returns nothing, or when a 10 s poll finds
        // no data. The 10 s limit starts again for each read, so a reply that arrives in pieces is
        // still collected.
        while (reply.find('\r') == std::string::npos && poll(&p, 1, 10000) > 0) {
            char buffer[256];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            reply.append(buffer, static_cast<std::size_t>(n));
        }
        // The reply repeats the request's fields in lower case and carries the serial number given
        // at start-up.
        EXPECT_EQ(reply, "sts~gsx~1~00~0100~PP~0~66666666~R1.04~\r");
        // The simulator's output must also show that it logged receiving the request.
        EXPECT_NE(terminal.Output().find("recv 53 54 53 7e 47 53 58 7e 31 7e 0d\n"),
                  std::string::npos);
    }
    // Both sides are closed only after the simulator's scope has ended, so it has stopped before
    // its device goes away.
    close(master);
    close(slave);
}

}  // namespace
