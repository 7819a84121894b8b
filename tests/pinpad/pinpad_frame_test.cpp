// Frames of the terminal's protocol on byte strings: building, stuffing, LRC, split input,
// bytes outside frames, and the buffer's limit.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "pinpad/pinpad_frame.h"

namespace {

using pinpad::BuildFrame;
using pinpad::FrameDecoder;

// Each int is narrowed to char, so values above 127 such as 0xff fit into the string.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int v : values) {
        bytes.push_back(static_cast<char>(v));
    }
    return bytes;
}

// A frame written out by hand: STX, the raw (already stuffed) body, ETX, and the XOR of the body
// and ETX, optionally spoiled.
std::string HandFrame(const std::string& rawBody, bool spoil = false) {
    // Starting from ETX makes the check byte the XOR of the raw body (DLEs included) and ETX.
    char lrc = 0x03;
    for (const char c : rawBody) {
        lrc ^= c;
    }
    // Flipping the low bit gives a check byte that never matches the body.
    return "\x02" + rawBody + "\x03" + std::string(1, spoil ? static_cast<char>(lrc ^ 1) : lrc);
}

// `results` holds one Decode return per block and `payloads` every frame in arrival order across
// all blocks. `pending` is the decoder's held byte count after the last block.
struct Decoded {
    std::vector<bool> results;
    std::vector<std::string> payloads;
    std::size_t pending = 0;
};

// The decoder is passed in and kept, so bytes held from one block join the next, as they would
// across serial reads.
Decoded DecodeBlocks(FrameDecoder& decoder, const std::vector<std::string>& blocks) {
    Decoded out;
    for (const auto& block : blocks) {
        out.results.push_back(decoder.Decode(
            block, [&out](std::string_view payload) { out.payloads.emplace_back(payload); }));
    }
    out.pending = decoder.Pending();
    return out;
}

TEST(BuildFrame, StuffsAndChecksAsTheTerminalExpects) {
    const struct {
        std::string payload;
        std::string frame;
    } cases[] = {
        {"I", Bytes({0x02, 0x49, 0x03, 0x4A})},  // the extended HELLO request
        {"h12", HandFrame("h12")},
        // Each byte that could end or start a frame, or escape one, gets a DLE; the DLEs count
        // in the LRC.
        {Bytes({'a', 0x02, 'b', 0x03, 'c', 0x10}),
         HandFrame(Bytes({'a', 0x10, 0x02, 'b', 0x10, 0x03, 'c', 0x10, 0x10}))},
        {"", ""},
        {std::string(8193, 'x'), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BuildFrame(c.payload), c.frame) << c.payload.size();
    }
    // 8192 unstuffed bytes plus STX, ETX and LRC make 8195; 8192 is the largest payload that still
    // builds.
    EXPECT_EQ(BuildFrame(std::string(8192, 'x')).size(), 8195u);
}

TEST(FrameDecoder, DecodesWhatBuildFrameMakesForEveryByteValue) {
    std::string payload;
    // All 256 values include STX, ETX and DLE, so the round trip exercises stuffing and unstuffing
    // of each.
    for (int b = 0; b < 256; ++b) {
        payload.push_back(static_cast<char>(b));
    }
    FrameDecoder decoder;
    const Decoded out = DecodeBlocks(decoder, {BuildFrame(payload)});
    ASSERT_EQ(out.payloads.size(), 1u);
    EXPECT_EQ(out.payloads[0], payload);
}

TEST(FrameDecoder, CutsBlocksIntoFramesByTheRules) {
    const std::string hello = HandFrame("hello");
    const struct {
        const char* name;
        std::vector<std::string> blocks;
        std::vector<bool> results;
        std::vector<std::string> payloads;
        std::size_t pending;
    } cases[] = {
        {"one frame", {hello}, {true}, {"hello"}, 0},
        {"stuffed bytes come out as sent",
         {HandFrame(Bytes({'x', 0x10, 0x02, 0x10, 0x03, 0x10, 0x10, 'y'}))},
         {true},
         {Bytes({'x', 0x02, 0x03, 0x10, 'y'})},
         0},
        {"wrong LRC drops the frame quietly", {HandFrame("hello", true)}, {true}, {}, 0},
        {"bytes before a frame are dropped", {"noise\x03\x10" + hello}, {true}, {"hello"}, 0},
        {"bytes after a frame are dropped", {hello + "tail"}, {true}, {"hello"}, 0},
        {"no frame start fails", {"sts~gsx~"}, {false}, {}, 0},
        {"two frames in one block", {hello + HandFrame("second")}, {true}, {"hello", "second"}, 0},
        {"an LRC of STX starts no frame",
         {HandFrame("\x01") + HandFrame("B")},  // the first LRC is 0x02
         {true},
         {"\x01", "B"},
         0},
        {"an unescaped STX inside a frame is dropped",
         {HandFrame("ab\x02"
                    "cd")},
         {true},
         {"abcd"},
         0},
        {"an ETX after a DLE does not end the frame",
         {"\x02"
          "a\x10\x03"
          "b"},
         {true},
         {},
         5},
        {"a frame without its LRC waits",
         {"\x02"
          "abc\x03"},
         {true},
         {},
         5},
        {"the LRC completes a waiting frame",
         {"\x02hello\x03", hello.substr(7)},
         {true, true},
         {"hello"},
         0},
        {"a later block without a frame start fails", {hello, "junk"}, {true, false}, {"hello"}, 0},
        {"a partial frame is kept after a whole one",
         {hello + "\x02par", "tial\x03" + HandFrame("partial").substr(9)},
         {true, true},
         {"hello", "partial"},
         0},
        {"an empty frame has an empty payload", {HandFrame("")}, {true}, {""}, 0},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh decoder, so bytes held from one case cannot leak into the next.
        FrameDecoder decoder;
        const Decoded out = DecodeBlocks(decoder, c.blocks);
        EXPECT_EQ(out.results, c.results) << c.name;
        EXPECT_EQ(out.payloads, c.payloads) << c.name;
        EXPECT_EQ(out.pending, c.pending) << c.name;
    }
}

TEST(FrameDecoder, AFrameSplitAnywhereIsDecodedOnceWhenItsLrcArrives) {
    // Stuffing, an ETX-looking payload byte and garbage in front: every cut lands somewhere
    // interesting once.
    const std::string stream = "xy" + BuildFrame(Bytes({'h', 0x03, 0x10, '1', 0x02, '2'}));
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        FrameDecoder decoder;
        const Decoded out = DecodeBlocks(decoder, {stream.substr(0, cut), stream.substr(cut)});
        ASSERT_EQ(out.payloads.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(out.payloads[0], Bytes({'h', 0x03, 0x10, '1', 0x02, '2'})) << "cut at " << cut;
        EXPECT_EQ(out.pending, 0u) << "cut at " << cut;
        // Only a first part of nothing but garbage holds no frame start.
        EXPECT_EQ(out.results[0], cut > 2) << "cut at " << cut;
        EXPECT_TRUE(out.results[1]) << "cut at " << cut;
    }
}

// Blocks are sized so that the held bytes always equal a whole number of kBufferStep steps.
TEST(FrameDecoder, AnEndlessFrameFailsAtTheBufferLimitAndTheDecoderRecovers) {
    FrameDecoder decoder;
    EXPECT_EQ(decoder.Capacity(), FrameDecoder::kBufferStep);
    std::string block = "\x02" + std::string(FrameDecoder::kBufferStep - 1, 'a');
    std::size_t held = 0;
    while (held + block.size() <= FrameDecoder::kBufferLimit) {
        ASSERT_TRUE(decoder.Decode(block, [](std::string_view) {}));
        held += block.size();
        EXPECT_EQ(decoder.Pending(), held);
        // Grown in whole steps, only as far as needed.
        EXPECT_EQ(decoder.Capacity(), held);
        // Later blocks hold no STX, yet Decode returns true because a frame is already open.
        block = std::string(FrameDecoder::kBufferStep, 'a');
    }
    std::vector<std::string> payloads;
    const auto collect = [&payloads](std::string_view p) { payloads.emplace_back(p); };
    // One byte more than the loop fed makes Decode fail; everything held is dropped, and the next
    // whole frame decodes normally.
    EXPECT_FALSE(decoder.Decode("a", collect));
    EXPECT_EQ(decoder.Pending(), 0u);
    EXPECT_TRUE(decoder.Decode(BuildFrame("after"), collect));
    EXPECT_EQ(payloads, std::vector<std::string>{"after"});
}

}  // namespace
