// libFuzzer target: bytes from the serial line. The frame decoder must hand out the same payloads
// whether the bytes arrive in one block or split into pieces, and every payload and text reply
// must parse into HELLO fields that stay within what was received.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pinpad/hello_reply.h"
#include "pinpad/pinpad_frame.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

std::vector<std::string> DecodeInPieces(std::string_view bytes, std::string_view cuts) {
    std::vector<std::string> payloads;
    const auto keep = [&payloads](std::string_view payload) { payloads.emplace_back(payload); };
    pinpad::FrameDecoder decoder;
    std::size_t at = 0;
    for (const char cut : cuts) {
        if (at >= bytes.size()) {
            break;
        }
        // Piece lengths of 0 to 63 bytes: an empty read happens on a real line too.
        const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(cut) % 64);
        decoder.Decode(bytes.substr(at, length), keep);
        at += std::min(length, bytes.size() - at);
    }
    decoder.Decode(bytes.substr(std::min(at, bytes.size())), keep);
    return payloads;
}

void CheckHelloFields(std::string_view payload) {
    const auto fields = pinpad::ParseHelloFields(payload);
    if (!fields) {
        Check(payload.size() < pinpad::kHelloFieldsSize);
        return;
    }
    Check(fields->fieldA.size() <= payload.size());
    Check(fields->serialNumber.size() <= payload.size());
    Check(fields->fieldB.size() <= payload.size());
}

}  // namespace

// The input: a byte that says how many of the next bytes choose the piece lengths, those bytes,
// then the data from the line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty()) {
        return 0;
    }
    const std::size_t cutCount =
        std::min<std::size_t>(static_cast<unsigned char>(input[0]), input.size() - 1);
    const std::string_view cuts = input.substr(1, cutCount);
    const std::string_view bytes = input.substr(1 + cutCount);

    std::vector<std::string> whole;
    pinpad::FrameDecoder decoder;
    decoder.Decode(bytes, [&whole](std::string_view payload) { whole.emplace_back(payload); });
    Check(decoder.Pending() <= bytes.size());
    Check(DecodeInPieces(bytes, cuts) == whole);

    for (const std::string& payload : whole) {
        // A payload is never longer than the frame that carried it.
        Check(payload.size() + 3 <= bytes.size());
        CheckHelloFields(payload);
    }
    CheckHelloFields(bytes);
    if (pinpad::IsTextReply(bytes)) {
        Check(pinpad::TextReplySerial(bytes).size() < bytes.size());
    }
    return 0;
}
