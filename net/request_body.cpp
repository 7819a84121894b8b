// Body buffer, form encoding and multipart boundary of an HTTP request.
#include "net/request_body.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "platform/base/last_error.h"

namespace request_body {

bool PageBuffer::Append(std::string_view bytes) {
    // Since size_ never exceeds capacity_, the subtraction cannot wrap. With pages of 4096 bytes,
    // an empty buffer that takes a 5000-byte append grows by 1 + 1 = 2 pages, to 8192 bytes.
    if (bytes.size() > capacity_ - size_) {
        // Grown by the pages that hold the whole append, so that a run of small appends does
        // not copy the body again for each one.
        const std::size_t pages = bytes.size() / pageSize_ + (bytes.size() % pageSize_ != 0);
        const std::size_t grow = pages == 0 ? 1 : pages;
        // This checks that capacity_ + grow * pageSize_ fits in size_t without doing the
        // multiplication that could itself overflow.
        if (grow > (std::numeric_limits<std::size_t>::max() - capacity_) / pageSize_) {
            lastError_ = platform::kErrorNotEnoughMemory;
            return false;
        }
        const std::size_t capacity = capacity_ + grow * pageSize_;
        // The nothrow allocation turns a failure into a false return and leaves the old contents
        // and capacity untouched.
        std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
        if (!grown) {
            lastError_ = platform::kErrorNotEnoughMemory;
            return false;
        }
        // Before the first growth data_ holds no block, so the copy runs only when there is
        // something to copy.
        if (size_ > 0) {
            std::memcpy(grown.get(), data_.get(), size_);
        }
        data_ = std::move(grown);
        capacity_ = capacity;
    }
    if (!bytes.empty()) {
        std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    return true;
}

std::string FormEncode(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                           byte == '_';
        if (plain) {
            encoded += c;
        } else {
            encoded += '%';
            // The high nibble comes first, so byte 0xE9 becomes "%E9" and a blank becomes "%20".
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

namespace {

// The C runtime's classic generator: 15-bit results from a 32-bit linear congruence.
class FifteenBitRandom {
public:
    explicit FifteenBitRandom(std::uint32_t seed) : state_(seed) {}
    std::uint32_t Next() {
        // The unsigned arithmetic wraps modulo 2^32. The result takes state bits 16 to 30, a value
        // from 0 to 32767.
        state_ = state_ * 214013u + 2531011u;
        return (state_ >> 16) & 0x7FFFu;
    }

private:
    std::uint32_t state_;
};

}  // namespace

// The same seed always gives the same boundary, since all eight draws come from one generator in a
// fixed order.
std::string MultipartBoundary(std::uint32_t seed) {
    static constexpr char kMarks[] = ".!@#$-_=";
    FifteenBitRandom random(seed);
    const std::uint32_t a = random.Next();
    const std::uint32_t b = random.Next();
    // The mask picks one of kMarks' eight characters, leaving out the terminating NUL.
    const std::uint32_t first = random.Next() & 7u;
    const std::uint32_t d = random.Next();
    const std::uint32_t e = random.Next();
    const std::uint32_t second = random.Next() & 7u;
    const std::uint32_t g = random.Next();
    const std::uint32_t h = random.Next();
    char text[64];
    // In each group, a's 15 bits sit at bits 16 to 30 and b's at bits 0 to 14, so bits 15 and 31
    // are always zero. "%.8x" pads to exactly eight digits, giving a 35-character boundary that
    // fits in 64.
    std::snprintf(text, sizeof text, "-----=_%.8x%c%.8x%c%.8x_=", (a << 16) ^ b, kMarks[first],
                  (d << 16) ^ e, kMarks[second], (g << 16) ^ h);
    return text;
}

std::uint32_t TickCount() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // Only the low 32 bits of the milliseconds since the steady clock's epoch are kept, so the
    // value wraps.
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace request_body
