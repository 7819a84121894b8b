// pinpad-sim: a terminal on a pseudo-terminal or a serial device, linked into a system root as a
// COM port, answering the locator's HELLO in the way its mode says.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/base/console_signals.h"
#include "platform/base/sysroot.h"
#include "platform/serial/com_ports.h"
#include "tools/pinpad-sim/sim_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;
using pinpad_sim::Mode;

constexpr const char* kUsage =
    "Usage: pinpad-sim [--mode MODE] [--serial S] [--com N [--sysroot DIR]] [--device PATH]\n"
    "                  [--pause-ms MS]\n"
    "\n"
    "Plays an EFTPOS terminal on a new pseudo-terminal (or on the serial device PATH) and\n"
    "answers the unframed HELLO \"STS~GSX~1~\\r\" as MODE says. With --com N the device is\n"
    "linked into the system root (DIR, else $MARNOCK_SYSROOT, else the user's default) as\n"
    "COMn, and the link is removed on exit. Prints \"ready COMn DEVICE\" (\"ready DEVICE\"\n"
    "without --com) once it listens, then every block received and sent in hexadecimal.\n"
    "Stops on SIGTERM or SIGINT.\n"
    "\n"
    "Modes:\n"
    "  text         \"sts~gsx~...\" text reply, the serial number as its eighth field (default)\n"
    "  framed-h     framed \"h\" reply of 27 bytes: \"h\", 2 bytes, serial (8), 16 bytes\n"
    "  zero-serial  framed \"h\" of 46 bytes with serial \"00000000\"; the real one in bytes "
    "30-45\n"
    "               as two blanks, zero-padded to 12, two blanks\n"
    "  extended     framed \"n\", then a framed \"i\" reply once the extended request comes\n"
    "  loopback     framed \"H\": a HELLO frame coming back, as over a looped cable\n"
    "  echo         every byte sent back unchanged, like a bare looped cable\n"
    "  silent       no answer\n"
    "  flood        an endless stream of bytes from the start, whatever comes\n"
    "  bad-lrc      the framed \"h\" reply with a wrong LRC\n"
    "  split        the framed \"h\" reply in three writes, --pause-ms apart (default 150)\n"
    "  stuffed      framed \"h\" whose fields hold STX, ETX and DLE, stuffed; the default serial\n"
    "               is \"S\", STX, ETX, DLE, \"1234\"\n"
    "\n"
    "Options:\n"
    "  --serial S   the serial number (default 12345678; exactly 8 bytes in framed modes)\n"
    "  --help       this text\n";

// Prints to stdout when help was asked for (status 0) and to stderr otherwise, then returns the
// status so callers can write `return Usage(2)`.
int Usage(int status) {
    std::fputs(kUsage, status == 0 ? stdout : stderr);
    return status;
}

// Run returns the 1 directly as the exit status; ParseOptions ignores it and returns 2 instead.
int Fail(const std::string& text) {
    std::fputs(("pinpad-sim: " + text + "\n").c_str(), stderr);
    return 1;
}

// Flushes every line so that a reader on a pipe sees "ready ..." and each hex line at once, since
// stdio fully buffers a piped stdout.
void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Two lowercase digits per byte, separated by single spaces; for example "\x02I" gives "02 49".
// The cast to unsigned char keeps bytes of 0x80 and above from indexing kDigits with a negative
// value.
std::string Hex(std::string_view bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (!text.empty()) {
            text.push_back(' ');
        }
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0xF]);
    }
    return text;
}

// serialGiven separates an explicit --serial, even an empty one, from no --serial, so the mode's
// default fills only the latter.
struct Options {
    Mode mode = Mode::kText;
    std::string serial;
    bool serialGiven = false;
    int com = 0;
    std::string sysroot;
    std::string device;
    int pauseMs = 150;
};

// The whole string must be a decimal number within [low, high]. strtol still skips leading blanks,
// so " 5" is accepted. "12x", "" and out-of-range input (ERANGE) are rejected, and value is left
// untouched on failure.
bool ParseNumber(const std::string& text, int low, int high, int& value) {
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || number < low || number > high) {
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

// 0: parsed; otherwise the exit status.
int ParseOptions(int argc, char** argv, Options& options) {
    // Returns -1 after --help, which main turns into status 0. Every other option takes a value,
    // so a trailing option without one is a usage error (2).
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            Usage(0);
            return -1;
        }
        if (!hasValue) {
            return Usage(2);
        }
        // Pre-increment consumes the value so the loop does not read it again as an option.
        const std::string value = argv[++i];
        if (arg == "--mode") {
            const auto mode = pinpad_sim::ParseMode(value);
            if (!mode) {
                Fail("unknown mode \"" + value + "\"");
                return 2;
            }
            options.mode = *mode;
        } else if (arg == "--serial") {
            options.serial = value;
            options.serialGiven = true;
        } else if (arg == "--com") {
            if (!ParseNumber(value, platform::kFirstComPort, platform::kLastComPort, options.com)) {
                Fail("--com takes a port number from 1 to 256");
                return 2;
            }
        } else if (arg == "--sysroot") {
            options.sysroot = value;
        } else if (arg == "--device") {
            options.device = value;
        } else if (arg == "--pause-ms") {
            if (!ParseNumber(value, 0, 60000, options.pauseMs)) {
                Fail("--pause-ms takes milliseconds from 0 to 60000");
                return 2;
            }
        } else {
            return Usage(2);
        }
    }
    // Done after the loop so the default follows the final mode whatever order the options came
    // in.
    if (!options.serialGiven) {
        options.serial = pinpad_sim::DefaultSerial(options.mode);
    }
    // Runs after the default is filled, so defaults pass through the same check; for example
    // "--mode framed-h --serial 123" fails with status 2.
    if (const std::string problem = pinpad_sim::SerialProblem(options.mode, options.serial);
        !problem.empty()) {
        Fail(problem);
        return 2;
    }
    return 0;
}

// Raw mode turns off echo and line editing and passes all 8 bits. CLOCAL ignores modem control
// lines, CREAD enables the receiver, and both speeds are set to 115200. If tcgetattr fails, as on
// a non-terminal, the line is left as it was.
void MakeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        tcsetattr(fd, TCSANOW, &t);
    }
}

// The line the terminal talks on: a pseudo-terminal whose far side becomes the COM port, or
// a device given on the command line.
struct Line {
    int fd = -1;         // what the terminal reads and writes
    int peer = -1;       // the pseudo-terminal's far side, held open so it never hangs up
    std::string device;  // what the COM port's link points at
    ~Line() {
        if (fd >= 0) {
            close(fd);
        }
        if (peer >= 0) {
            close(peer);
        }
    }
};

// With --device the path is opened non-blocking and with O_NOCTTY, so it cannot become the
// controlling terminal. Otherwise openpty creates a pair: the terminal uses the master (fd), and
// the slave's path is what the COM link points at.
bool OpenLine(const Options& options, Line& line, std::string& error) {
    if (!options.device.empty()) {
        line.fd = open(options.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (line.fd < 0) {
            error = "cannot open \"" + options.device + "\": " + std::strerror(errno);
            return false;
        }
        MakeRaw(line.fd);
        line.device = options.device;
        return true;
    }
    char name[PATH_MAX];
    if (openpty(&line.fd, &line.peer, name, nullptr, nullptr) != 0) {
        error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    // openpty takes no close-on-exec flag, so both ends get it afterwards. The master is made
    // non-blocking so a read with nothing pending fails with EAGAIN instead of stalling the poll
    // loop.
    fcntl(line.fd, F_SETFD, FD_CLOEXEC);
    fcntl(line.peer, F_SETFD, FD_CLOEXEC);
    fcntl(line.fd, F_SETFL, fcntl(line.fd, F_GETFL) | O_NONBLOCK);
    // The locator sets its own line; until then nothing may echo our bytes back to us.
    MakeRaw(line.peer);
    line.device = name;
    return true;
}

// Removes the COM port's link on exit, unless somebody has pointed it elsewhere meanwhile.
struct ComLink {
    int port = 0;
    std::string device;
    ~ComLink() {
        if (port == 0) {
            return;
        }
        // Only unmaps when the port still points at this run's device.
        for (const auto& link : platform::ListComPorts()) {
            if (link.port == port && link.device == device) {
                platform::UnmapComPort(port);
            }
        }
    }
};

// One queued write: due is the earliest time it may start, bytes shrinks as partial writes
// succeed, and logged makes the "send" line appear once however many writes it takes.
struct Pending {
    Clock::time_point due;
    std::string bytes;
    bool logged = false;
};

int Run(const Options& options) {
    // The stop signals are blocked before signalfd is made, so they wait on the descriptor instead
    // of ending the process, and poll sees them together with the line.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0) {
        return Fail(std::string("signalfd: ") + std::strerror(errno));
    }
    // A write after the far end has gone then returns EPIPE instead of killing the process.
    signal(SIGPIPE, SIG_IGN);

    Line line;
    std::string error;
    if (!OpenLine(options, line, error)) {
        return Fail(error);
    }
    ComLink link;
    if (options.com != 0) {
        // The system root is chosen before mapping so the link is created under it.
        if (!options.sysroot.empty()) {
            platform::UseSysroot(options.sysroot);
        }
        if (!platform::MapComPort(options.com, line.device)) {
            return Fail("cannot link COM" + std::to_string(options.com) + " to " + line.device);
        }
        link.port = options.com;
        link.device = line.device;
    }
    // Printed only once the line is open and, with --com, linked, so a script waiting for "ready"
    // can use the port at once.
    Say(options.com != 0 ? "ready COM" + std::to_string(options.com) + " " + line.device
                         : "ready " + line.device);

    pinpad_sim::Terminal terminal(options.mode, options.serial,
                                  std::chrono::milliseconds(options.pauseMs));
    const bool flood = options.mode == Mode::kFlood;
    const std::string floodBlock(4096, 'U');
    std::size_t flooded = 0;
    if (flood) {
        Say("flooding");
    }
    std::deque<Pending> outgoing;
    // Chains the pauses: each answer's due time counts from the later of now and the previous due
    // time. In split mode with 150 ms the three pieces fall due at now, now+150 and now+300.
    Clock::time_point lastDue = Clock::now();
    for (;;) {
        const auto now = Clock::now();
        // Flood mode always asks for POLLOUT; otherwise only a due front entry does.
        const bool writeDue = flood || (!outgoing.empty() && outgoing.front().due <= now);
        int timeout = -1;
        if (!writeDue && !outgoing.empty()) {
            // Rounded up so poll does not wake just before the due time and spin; 0.4 ms left
            // becomes 1. With nothing queued the timeout stays -1 and poll waits for input or a
            // signal.
            timeout = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(outgoing.front().due - now).count());
        }
        pollfd fds[2] = {{signals, POLLIN, 0},
                         {line.fd, static_cast<short>(POLLIN | (writeDue ? POLLOUT : 0)), 0}};
        if (poll(fds, 2, timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Fail(std::string("poll: ") + std::strerror(errno));
        }
        // A stop signal ends the loop before any pending read or write is handled.
        if ((fds[0].revents & POLLIN) != 0) {
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            char buffer[4096];
            const ssize_t n = read(line.fd, buffer, sizeof buffer);
            if (n > 0) {
                const std::string_view received(buffer, static_cast<std::size_t>(n));
                Say("recv " + Hex(received));
                for (auto& answer : terminal.Receive(received)) {
                    // Each answer is queued behind earlier ones, delayed by its own pause.
                    lastDue = std::max(lastDue, Clock::now()) + answer.pause;
                    outgoing.push_back({lastDue, std::move(answer.bytes)});
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                return Fail("the line has gone");
            }
        }
        if ((fds[1].revents & POLLOUT) != 0) {
            if (!outgoing.empty() && outgoing.front().due <= Clock::now()) {
                Pending& next = outgoing.front();
                if (!next.logged) {
                    Say("send " + Hex(next.bytes));
                    next.logged = true;
                }
                // A partial write leaves the rest in place for the next POLLOUT.
                const ssize_t n = write(line.fd, next.bytes.data(), next.bytes.size());
                if (n > 0) {
                    next.bytes.erase(0, static_cast<std::size_t>(n));
                }
                if (next.bytes.empty()) {
                    // Once an entry is fully written, the next pause counts from now instead of
                    // from its scheduled time.
                    lastDue = std::max(lastDue, Clock::now());
                    outgoing.pop_front();
                }
            } else if (flood) {
                const ssize_t n = write(line.fd, floodBlock.data(), floodBlock.size());
                flooded += n > 0 ? static_cast<std::size_t>(n) : 0;
            }
        }
    }
    if (flood) {
        Say("flooded " + std::to_string(flooded) + " bytes");
    }
    Say("stopped");
    close(signals);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // --version is honoured anywhere on the command line, before other options are checked.
        if (std::string(argv[i]) == "--version") {
            std::fputs("pinpad-sim " MARNOCK_VERSION "\n", stdout);
            return 0;
        }
    }
    platform::KeepRunningOnWriteErrors();
    Options options;
    if (const int status = ParseOptions(argc, argv, options); status != 0) {
        // A negative status means help was printed, which counts as success.
        return status < 0 ? 0 : status;
    }
    return Run(options);
}
