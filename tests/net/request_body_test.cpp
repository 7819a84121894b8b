// Request body pieces: form encoding, the multipart boundary and the page-sized buffer.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "net/request_body.h"

namespace {

using request_body::FormEncode;
using request_body::MultipartBoundary;
using request_body::PageBuffer;

// Each input runs through FormEncode on its own. The cases show that ASCII letters, digits, '-',
// '.' and '_' pass unchanged, while '~' and every other byte, NUL and bytes above 0x7F included,
// become '%' and two uppercase hex digits.
TEST(FormEncode, KeepsUnreservedBytesAndEscapesEveryOtherInUpperCaseHex) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"x y", "x%20y"},
        {"1&2", "1%262"},
        {"AZaz09-._", "AZaz09-._"},
        {"~*+/=%", "%7E%2A%2B%2F%3D%25"},
        {std::string("\0\x7F\x80\xFF", 4), "%00%7F%80%FF"},
        {"caf\xC3\xA9", "caf%C3%A9"},  // bytes as they are, no character-set conversion
        {"", ""},
    };
    // Streaming the input on failure names the case that broke, though raw bytes such as NUL print
    // as they are.
    for (const auto& c : cases) {
        EXPECT_EQ(FormEncode(c.in), c.out) << c.in;
    }
}

TEST(MultipartBoundary, DrawsFromTheClassicFifteenBitGenerator) {
    // After a seed of 1 that generator yields 41, 18467, 6334, 26500, 19169, 15724, 11478, 29358.
    EXPECT_EQ(MultipartBoundary(1), "-----=_00294823_67844ae1$2cd672ae_=");
    const std::regex shape(R"(-----=_[0-9a-f]{8}[.!@#$\-_=][0-9a-f]{8}[.!@#$\-_=][0-9a-f]{8}_=)");
    // The seeds include 0 and the largest 32-bit value, so the shape must hold at both ends of the
    // seed range and not only for the worked seed of 1.
    for (const std::uint32_t seed : {0u, 2u, 4096u, 0xFFFFFFFFu}) {
        EXPECT_TRUE(std::regex_match(MultipartBoundary(seed), shape)) << MultipartBoundary(seed);
    }
    EXPECT_NE(MultipartBoundary(2), MultipartBoundary(3));
}

// Traced with 4096-byte pages: an empty append allocates nothing (0); 1 byte takes a page (4096);
// 4095 more fill it exactly; 1 more needs a second page (8192); 8193 more make 16386 bytes, which
// need five pages (20480); 10 more still fit.
TEST(PageBuffer, GrowsByWholePagesThatHoldEachAppend) {
    const struct {
        std::size_t append;
        std::size_t capacity;  // afterwards
    } steps[] = {
        {0, 0}, {1, 4096}, {4095, 4096}, {1, 8192}, {4096 * 2 + 1, 8192 + 3 * 4096}, {10, 20480},
    };
    PageBuffer buffer(4096);
    std::string expected;
    char next = 'a';
    for (const auto& step : steps) {
        // Each step writes a new letter, so View also shows whether earlier bytes stay in order
        // after the buffer grows.
        const std::string bytes(step.append, next++);
        ASSERT_TRUE(buffer.Append(bytes));
        expected += bytes;
        EXPECT_EQ(buffer.Capacity(), step.capacity) << "after " << step.append;
        EXPECT_EQ(buffer.View(), expected);
    }
}

}  // namespace
