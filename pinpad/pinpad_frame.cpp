// Building and decoding the terminal's frames.
#include "pinpad/pinpad_frame.h"

#include <algorithm>
#include <cstring>

namespace pinpad {
namespace {

bool NeedsStuffing(char c) {
    return c == kStx || c == kEtx || c == kDle;
}

}  // namespace

std::string BuildFrame(std::string_view payload) {
    if (payload.empty() || payload.size() > kMaxSendPayload) {
        return {};
    }
    std::string frame;
    frame.reserve(payload.size() * 2 + 3);
    frame.push_back(kStx);
    char lrc = 0;
    for (const char c : payload) {
        if (NeedsStuffing(c)) {
            frame.push_back(kDle);
            lrc ^= kDle;
        }
        frame.push_back(c);
        lrc ^= c;
    }
    frame.push_back(kEtx);
    lrc ^= kEtx;
    frame.push_back(lrc);
    return frame;
}

FrameDecoder::FrameDecoder() : buffer_(kBufferStep) {}

bool FrameDecoder::Decode(std::string_view block, const PayloadHandler& onPayload) {
    const std::size_t needed = length_ + block.size();
    if (needed > buffer_.size()) {
        const std::size_t grown = (needed + kBufferStep - 1) / kBufferStep * kBufferStep;
        if (grown > kBufferLimit) {
            // A frame start followed by this much without an end is no terminal talking.
            length_ = 0;
            return false;
        }
        buffer_.resize(grown);
    }
    if (!block.empty()) {
        std::memcpy(buffer_.data() + length_, block.data(), block.size());
    }
    length_ = needed;

    const char* data = buffer_.data();
    std::size_t pos = 0;
    bool sawStart = false;
    while (pos < length_) {
        const char* stx = static_cast<const char*>(std::memchr(data + pos, kStx, length_ - pos));
        if (stx == nullptr) {
            // Bytes after the last frame that start none are dropped like bytes before one.
            pos = length_;
            break;
        }
        sawStart = true;
        const std::size_t start = static_cast<std::size_t>(stx - data);
        // The ETX that ends the frame: a DLE makes the byte after it literal.
        std::size_t end = start + 1;
        bool complete = false;
        while (end < length_) {
            if (data[end] == kDle) {
                end += 2;
            } else if (data[end] == kEtx) {
                complete = true;
                break;
            } else {
                ++end;
            }
        }
        if (!complete || end + 1 >= length_) {
            pos = start;  // the rest, from its STX, waits for the next block
            break;
        }
        std::string payload;
        char lrc = 0;
        for (std::size_t i = start + 1; i <= end; ++i) {
            lrc ^= data[i];
        }
        for (std::size_t i = start + 1; i < end; ++i) {
            if (data[i] == kDle) {
                payload.push_back(data[++i]);
            } else if (data[i] != kStx && data[i] != kEtx) {
                payload.push_back(data[i]);
            }
        }
        if (lrc == data[end + 1]) {
            onPayload(payload);
        }
        pos = end + 2;
    }
    if (!sawStart) {
        length_ = 0;
        return false;
    }
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(pos),
              buffer_.begin() + static_cast<std::ptrdiff_t>(length_), buffer_.begin());
    length_ -= pos;
    return true;
}

}  // namespace pinpad
