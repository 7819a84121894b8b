// Frames of the terminal's serial protocol: STX, DLE-stuffed payload, ETX, LRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pinpad {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kDle = 0x10;

// The longest payload we send in one frame.
constexpr std::size_t kMaxSendPayload = 8192;

// STX, the payload with every STX, ETX and DLE preceded by a DLE, ETX, and the LRC: the XOR of
// every byte after STX up to and including ETX. Empty for an empty payload or one longer than
// kMaxSendPayload.
std::string BuildFrame(std::string_view payload);

// Collects received bytes and cuts them into frames, keeping an unfinished frame for the next
// block. Not thread-safe: the owner serialises the calls.
class FrameDecoder {
public:
    static constexpr std::size_t kBufferStep = 8192;
    static constexpr std::size_t kBufferLimit = 131072;

    using PayloadHandler = std::function<void(std::string_view payload)>;

    FrameDecoder();

    // Appends a block and hands the payload of every complete frame whose LRC is right to the
    // handler, in order; frames with a wrong LRC and bytes outside frames are dropped. False,
    // with the buffer emptied, when the data holds no frame start at all, or when it would
    // need a buffer beyond kBufferLimit.
    bool Decode(std::string_view block, const PayloadHandler& onPayload);

    // Bytes of an unfinished frame kept for the next block.
    std::size_t Pending() const { return length_; }
    std::size_t Capacity() const { return buffer_.size(); }
    void Clear() { length_ = 0; }

private:
    std::vector<char> buffer_;
    std::size_t length_ = 0;
};

}  // namespace pinpad
