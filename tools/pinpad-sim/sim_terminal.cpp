// The simulated terminal's answers: the text reply, the framed replies and their faulty forms.
#include "tools/pinpad-sim/sim_terminal.h"

#include <algorithm>

namespace pinpad_sim {
namespace {

// Framing bytes: a frame is STX, the payload, ETX and an LRC; DLE precedes any of these three
// bytes inside the payload.
constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kDle = 0x10;

// The unframed text HELLO, searched for anywhere in the received stream.
constexpr std::string_view kHello = "STS~GSX~1~\r";
// The extended HELLO request: the frame of the single byte "I".
constexpr std::string_view kExtendedRequest = "\x02I\x03J";

// Field A holds 2 bytes and field B 16; with the kind byte and an 8-byte serial the payload is
// 1+2+8+16 = 27 bytes.
constexpr std::string_view kFieldA = "01";
constexpr std::string_view kFieldB = "PINPAD-SIM-00001";
// Field A and B of the stuffed mode hold the three bytes that need a DLE as well.
constexpr std::string_view kStuffedFieldA = "\x10\x02";
// Split into separate literals because a \x escape takes every following hex digit: "\x03FIELD"
// would swallow the F, and "\x10B" the B.
constexpr std::string_view kStuffedFieldB =
    "SIM\x03"
    "FIELD\x10"
    "B\x02"
    "STUF";
// Equal lengths keep the serial at offset 3 in both field sets, which Answer's replace(3, 8, ...)
// relies on.
static_assert(kFieldA.size() == 2 && kStuffedFieldA.size() == 2);
static_assert(kFieldB.size() == 16 && kStuffedFieldB.size() == 16);

// Modes whose reply places the serial in the 8-byte slot of HelloFrame, so SerialProblem requires
// exactly 8 bytes for them.
bool IsFramed(Mode mode) {
    return mode == Mode::kFramedH || mode == Mode::kExtended || mode == Mode::kBadLrc ||
           mode == Mode::kSplit || mode == Mode::kStuffed;
}

}  // namespace

// Exact, case-sensitive match against the kModeNames table; an unknown name gives nullopt.
std::optional<Mode> ParseMode(std::string_view name) {
    for (const auto& entry : kModeNames) {
        if (name == entry.name) {
            return entry.mode;
        }
    }
    return std::nullopt;
}

std::string DefaultSerial(Mode mode) {
    if (mode == Mode::kStuffed) {
        // Kept as separate literals so "\x10" does not absorb "1234" as hex digits; the explicit
        // length 8 takes exactly these bytes.
        return std::string(
            "S\x02\x03\x10"
            "1234",
            8);
    }
    return "12345678";
}

// An empty result means the serial is acceptable. In text mode '~' separates fields and CR ends
// the reply, so neither may appear in the serial.
std::string SerialProblem(Mode mode, std::string_view serial) {
    if (IsFramed(mode) && serial.size() != 8) {
        return "the framed reply holds a serial number of exactly 8 bytes";
    }
    if (mode == Mode::kZeroSerial && (serial.empty() || serial.size() > 12)) {
        return "the 46-byte reply holds a serial number of 1 to 12 characters";
    }
    if (mode == Mode::kText && serial.find_first_of("~\r") != std::string_view::npos) {
        return "a text reply's serial number cannot hold \"~\" or CR";
    }
    return {};
}

// The LRC is the XOR of every byte after STX through ETX, stuffing DLEs included. Worked example:
// payload "I" gives STX, 0x49, ETX, then 0x49^0x03 = 0x4A 'J', which is kExtendedRequest. XOR with
// 0x5A always changes the LRC, giving bad-lrc its wrong checksum.
std::string Frame(std::string_view payload, bool wrongLrc) {
    std::string frame(1, kStx);
    for (const char c : payload) {
        if (c == kStx || c == kEtx || c == kDle) {
            frame.push_back(kDle);
        }
        frame.push_back(c);
    }
    frame.push_back(kEtx);
    char lrc = 0;
    for (std::size_t i = 1; i < frame.size(); ++i) {
        lrc ^= frame[i];
    }
    frame.push_back(wrongLrc ? static_cast<char>(lrc ^ 0x5A) : lrc);
    return frame;
}

Terminal::Terminal(Mode mode, std::string serial, std::chrono::milliseconds splitPause)
    : mode_(mode), serial_(std::move(serial)), splitPause_(splitPause) {}

// Builds the unframed payload; callers frame it and may alter it first, as zero-serial does.
std::string Terminal::HelloFrame(char kind) const {
    const bool stuffed = mode_ == Mode::kStuffed;
    std::string payload(1, kind);
    payload += stuffed ? kStuffedFieldA : kFieldA;
    payload += serial_;
    payload += stuffed ? kStuffedFieldB : kFieldB;
    return payload;
}

std::vector<Transmission> Terminal::Receive(std::string_view bytes) {
    std::vector<Transmission> out;
    // Echo sends each block back at once without buffering or searching it.
    if (mode_ == Mode::kEcho) {
        out.push_back({std::chrono::milliseconds(0), std::string(bytes)});
        return out;
    }
    pending_.append(bytes);
    for (;;) {
        const std::size_t hello = pending_.find(kHello);
        const std::size_t request =
            mode_ == Mode::kExtended ? pending_.find(kExtendedRequest) : std::string::npos;
        if (hello == std::string::npos && request == std::string::npos) {
            break;
        }
        // npos is the largest size_t, so when only one request is found it wins; when both are
        // found the earlier is answered first.
        if (hello < request) {
            Answer(out);
            pending_.erase(0, hello + kHello.size());
        } else {
            out.push_back({std::chrono::milliseconds(0), Frame(HelloFrame('i'))});
            pending_.erase(0, request + kExtendedRequest.size());
        }
    }
    // Only the tail can still begin a request.
    const std::size_t keep = std::max(kHello.size(), kExtendedRequest.size());
    if (pending_.size() > keep) {
        pending_.erase(0, pending_.size() - keep);
    }
    return out;
}

void Terminal::Answer(std::vector<Transmission>& out) const {
    const std::chrono::milliseconds now(0);
    switch (mode_) {
        case Mode::kText:
            // The serial is the eighth '~'-separated field: sts, gsx, 1, 00, 0100, PP, 0, serial.
            out.push_back({now, "sts~gsx~1~00~0100~PP~0~" + serial_ + "~R1.04~\r"});
            break;
        case Mode::kFramedH:
        case Mode::kStuffed:
            out.push_back({now, Frame(HelloFrame('h'))});
            break;
        case Mode::kZeroSerial: {
            std::string payload = HelloFrame('h');
            // Overwrites the 8 serial bytes after the kind and field A. Then "000  " plus the
            // serial zero-padded to 12 and two blanks makes 27+5+12+2 = 46 bytes. With "12345678",
            // bytes 30-45 are "  000012345678  ".
            payload.replace(3, 8, "00000000");
            std::string longSerial(12 - serial_.size(), '0');
            longSerial += serial_;
            payload += "000  " + longSerial + "  ";
            out.push_back({now, Frame(payload)});
            break;
        }
        case Mode::kExtended:
            // The 'i' reply comes only when Receive later sees the extended request.
            out.push_back({now, Frame("n")});
            break;
        case Mode::kLoopBack:
            out.push_back({now, Frame("HELLO")});
            break;
        case Mode::kBadLrc:
            out.push_back({now, Frame(HelloFrame('h'), true)});
            break;
        case Mode::kSplit: {
            // Cut inside the payload and between ETX and LRC, the two places a decoder must
            // wait for more.
            const std::string frame = Frame(HelloFrame('h'));
            // For an unstuffed 27-byte payload the frame is 30 bytes, sent as 6, then 23 ending
            // with ETX, then the single LRC byte.
            out.push_back({now, frame.substr(0, 6)});
            out.push_back({splitPause_, frame.substr(6, frame.size() - 7)});
            out.push_back({splitPause_, frame.substr(frame.size() - 1)});
            break;
        }
        // Nothing to answer here: echo is handled in Receive and flood in the caller's loop.
        case Mode::kEcho:
        case Mode::kSilent:
        case Mode::kFlood:
            break;
    }
}

}  // namespace pinpad_sim
