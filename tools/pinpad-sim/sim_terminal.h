// What the simulated terminal answers to the bytes it receives, in each of its modes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pinpad_sim {

enum class Mode {
    kText,        // a text reply with the serial number as its eighth "~" field
    kFramedH,     // a framed "h" of 27 bytes
    kZeroSerial,  // a framed "h" of 46 bytes: serial "00000000", the real one in bytes 30-45
    kExtended,    // a framed "n"; the "i" reply once the extended HELLO request comes
    kLoopBack,    // a framed "H", as when a HELLO frame comes back over a looped cable
    kEcho,        // every byte sent back as it came, like a bare looped cable
    kSilent,      // nothing
    kFlood,       // an endless stream of bytes, whatever comes
    kBadLrc,      // the framed "h" with a wrong LRC
    kSplit,       // the framed "h" in several writes with pauses between them
    kStuffed,     // a framed "h" whose fields hold STX, ETX and DLE, stuffed
};

struct ModeName {
    Mode mode;
    const char* name;
};

inline constexpr ModeName kModeNames[] = {
    {Mode::kText, "text"},
    {Mode::kFramedH, "framed-h"},
    {Mode::kZeroSerial, "zero-serial"},
    {Mode::kExtended, "extended"},
    {Mode::kLoopBack, "loopback"},
    {Mode::kEcho, "echo"},
    {Mode::kSilent, "silent"},
    {Mode::kFlood, "flood"},
    {Mode::kBadLrc, "bad-lrc"},
    {Mode::kSplit, "split"},
    {Mode::kStuffed, "stuffed"},
};

std::optional<Mode> ParseMode(std::string_view name);

// The serial number a mode answers with when none is given.
std::string DefaultSerial(Mode mode);
// Why a serial number does not fit a mode's reply; empty when it fits.
std::string SerialProblem(Mode mode, std::string_view serial);

// STX, the payload with STX, ETX and DLE stuffed, ETX, and the LRC (made wrong on request).
// The simulator's own encoder, written apart from the locator's so that tests compare two.
std::string Frame(std::string_view payload, bool wrongLrc = false);

// Bytes to send after a pause since the previous transmission was handed over.
struct Transmission {
    std::chrono::milliseconds pause{0};
    std::string bytes;
};

class Terminal {
public:
    Terminal(Mode mode, std::string serial, std::chrono::milliseconds splitPause);

    // Takes received bytes and returns what to send in answer, in order.
    std::vector<Transmission> Receive(std::string_view bytes);

    Mode GetMode() const { return mode_; }

private:
    std::string HelloFrame(char kind) const;
    void Answer(std::vector<Transmission>& out) const;

    Mode mode_;
    std::string serial_;
    std::chrono::milliseconds splitPause_;
    std::string pending_;  // received bytes not yet matched to a request
};

}  // namespace pinpad_sim
