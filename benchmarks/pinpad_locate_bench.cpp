// Times the pinpad search from Start to located with the terminal on COM1 and on COM200 (every
// other port absent), beside the HELLO handshake itself on the same line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/log_file.h"
#include "pinpad/pin_pad.h"
#include "platform/serial/serial_port.h"
#include "tests/support/pinpad_sim.h"
#include "tests/support/temp_sysroot.h"

namespace {

using Clock = std::chrono::steady_clock;

// Swallows every log call, so the measured search spends no time writing a log.
class NullLog : public ILogFile {
public:
    void ReportFailure(int) override {}
    void LogWide(const wchar_t*, ...) override {}
    __attribute__((format(printf, 2, 3))) void Log(const char*, ...) override {}
    void LogId(int, std::initializer_list<std::string_view>) override {}
};

// Converts a steady-clock span to fractional milliseconds; 1500 microseconds gives 1.5.
double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Start to located, through the product's own search over COM1 to COM200.
bool TimeSearch(double& ms) {
    NullLog log;
    CPinPad pinpad(log);
    const auto start = Clock::now();
    pinpad.Start();
    const bool located = pinpad.WaitUntilLocated(60000);
    // The elapsed time is stored even when the search failed; only the return value says whether
    // it counts.
    ms = Milliseconds(Clock::now() - start);
    // Stop runs after the clock is read, so shutting the search down stays out of the figure, and
    // before the round's handshake opens the same port.
    pinpad.Stop();
    return located;
}

// The handshake alone on the open port: HELLO out, and every byte of the 30-byte framed reply
// back, read as soon as it comes.
bool TimeHandshake(int port, double& ms) {
    platform::SerialPort line;
    platform::CommConfig config;
    if (!line.Open("COM" + std::to_string(port)) || !line.GetCommConfig(config)) {
        return false;
    }
    config.baudRate = 115200;
    config.byteSize = 8;
    config.parity = platform::Parity::kNone;
    config.stopBits = platform::StopBits::kOne;
    if (!line.SetCommConfig(config) ||
        !line.SetCommTimeouts({platform::kMaxDword, platform::kMaxDword, 1000, 0, 1000})) {
        return false;
    }
    // The loop ends once at least this many bytes have arrived; a read may bring more, up to the
    // 64-byte buffer.
    constexpr std::size_t kReply = 30;
    char buffer[64];
    std::size_t got = 0;
    std::size_t moved = 0;
    // The clock starts only after the port is opened and configured, so the figure covers the
    // write and the reply.
    const auto start = Clock::now();
    // Eleven is the length of the request text with its carriage return; a short write fails the
    // round.
    if (!line.Write("STS~GSX~1~\r", 11, &moved) || moved != 11) {
        return false;
    }
    while (got < kReply) {
        // Each read appends after the bytes already received; a failed read, or one that returns
        // nothing, fails the round.
        if (!line.Read(buffer + got, sizeof buffer - got, &moved) || moved == 0) {
            return false;
        }
        got += moved;
    }
    ms = Milliseconds(Clock::now() - start);
    return true;
}

struct Figures {
    double median = 0;
    double best = 0;
};

// Sorts a copy; the median is the upper middle for an even count, so of 20 samples it is the 11th
// smallest, and best is the smallest.
Figures Summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples.front()};
}

}  // namespace

int main(int argc, char** argv) {
    std::string sim = testing_support::BuiltProgram("tools/pinpad-sim/pinpad-sim");
    int rounds = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sim" && i + 1 < argc) {
            sim = argv[++i];
        } else if (arg == "--rounds" && i + 1 < argc) {
            // atoi gives 0 for text it cannot read, so a non-numeric or negative count becomes 1.
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            // Only --help exits 0 with the usage on stdout; an unknown argument, or --sim or
            // --rounds with nothing after it, exits 2.
            std::fputs(
                "Usage: pinpad_locate_bench [--sim PATH] [--rounds N]\n"
                "Times the pinpad search from Start to located with a simulated terminal\n"
                "(pinpad-sim, framed reply) on COM1 and on COM200, no other port present,\n"
                "and the HELLO handshake alone on the same line. Prints milliseconds.\n",
                arg == "--help" ? stdout : stderr);
            return arg == "--help" ? 0 : 2;
        }
    }
    // Each port gets its own temporary system root and simulator, so that port is the only one
    // present while it is measured.
    for (const int port : {1, 200}) {
        testing_support::TempSysroot root;
        testing_support::PinpadSim terminal(root.Root(), root.Dir(), port, "framed-h", {}, {}, sim);
        if (!terminal.Started()) {
            std::fprintf(stderr, "pinpad_locate_bench: %s did not start\n", sim.c_str());
            return 1;
        }
        std::vector<double> searches;
        std::vector<double> handshakes;
        for (int round = 0; round < rounds; ++round) {
            double search = 0;
            double handshake = 0;
            // A failure in either measurement ends the run with exit 1, before any figures for
            // that port are printed.
            if (!TimeSearch(search) || !TimeHandshake(port, handshake)) {
                std::fprintf(stderr, "pinpad_locate_bench: round %d on COM%d failed\n", round,
                             port);
                return 1;
            }
            searches.push_back(search);
            handshakes.push_back(handshake);
        }
        const Figures s = Summarise(searches);
        const Figures h = Summarise(handshakes);
        std::printf(
            "COM%-3d search Start->located: median %7.2f ms (best %7.2f); handshake on the line: "
            "median %6.3f ms (best %6.3f); %d rounds\n",
            port, s.median, s.best, h.median, h.best, rounds);
    }
    return 0;
}
