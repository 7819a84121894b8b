// Text helpers of the layer: UTF-8 from code points, little-endian numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/base/text.h"

namespace {

// Every code point comes out as valid UTF-8: those no UTF-8 text may hold (surrogates, values
// past U+10FFFF) become U+FFFD.
TEST(Text, CodePointsBecomeValidUtf8) {
    const struct {
        char32_t code;
        const char* utf8;
    } cases[] = {
        {U'A', "A"},
        {0xE9, "\xC3\xA9"},
        {0x20AC, "\xE2\x82\xAC"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0xD800, "\xEF\xBF\xBD"},
        {0xDFFF, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        std::string out;
        platform::AppendUtf8(out, c.code);
        EXPECT_EQ(out, c.utf8) << static_cast<std::uint32_t>(c.code);
    }
    const unsigned char stored[] = {0x78, 0x56, 0x34, 0x12, 0xFF};
    EXPECT_EQ(platform::ReadLittleEndian32(stored), 0x12345678u);
    EXPECT_EQ(platform::ReadLittleEndian32(stored + 1), 0xFF123456u);
}

}  // namespace
