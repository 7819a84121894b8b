// The pieces of a request body: the page-sized buffer, form encoding and the multipart boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace request_body {

// A body buffer that grows in whole pages: when an append does not fit, by the fewest pages that
// hold the whole append (at least one), copying the old contents into the new block.
class PageBuffer {
public:
    explicit PageBuffer(std::size_t pageSize) : pageSize_(pageSize) {}

    // False when the buffer cannot grow; LastError then holds the system error code.
    bool Append(std::string_view bytes);
    std::string_view View() const { return {data_.get(), size_}; }
    std::size_t Capacity() const { return capacity_; }
    std::uint32_t LastError() const { return lastError_; }

private:
    std::size_t pageSize_;
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::uint32_t lastError_ = 0;
};

// application/x-www-form-urlencoded encoding of the bytes as they are: letters, digits, "-",
// "." and "_" pass; every other byte, the blank included, becomes "%" and two upper-case hex
// digits.
std::string FormEncode(std::string_view bytes);

// The multipart boundary drawn from a 15-bit pseudo-random generator seeded with the value:
// "-----=_" eight hex digits, a character of ".!@#$-_=", eight hex digits, another such
// character, eight hex digits, "_=".
std::string MultipartBoundary(std::uint32_t seed);

// The system's millisecond tick count, the boundary's seed.
std::uint32_t TickCount();

}  // namespace request_body
