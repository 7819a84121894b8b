// Reading the serial number and the other fields out of the terminal's HELLO replies.
#include "pinpad/hello_reply.h"

namespace pinpad {

bool IsTextReply(std::string_view data) {
    return data.size() > kTextReplyPrefix.size() &&
           data.substr(0, kTextReplyPrefix.size()) == kTextReplyPrefix;
}

std::string TextReplySerial(std::string_view data) {
    std::size_t seventh = std::string_view::npos;
    std::size_t pos = 0;
    // For "sts~gsx~a~b~c~d~e~SN1~x" the seventh '~' follows "e", pos lands on "SN1", and the
    // eighth '~' ends it, giving "SN1".
    for (int count = 0; count < 7; ++count) {
        seventh = data.find('~', pos);
        if (seventh == std::string_view::npos) {
            return {};
        }
        pos = seventh + 1;
    }
    const std::size_t eighth = data.find('~', pos);
    if (eighth == std::string_view::npos) {
        return {};
    }
    return std::string(data.substr(pos, eighth - pos));
}

std::optional<HelloFields> ParseHelloFields(std::string_view payload) {
    if (payload.size() < kHelloFieldsSize) {
        return std::nullopt;
    }
    // Byte 0, the reply type, is skipped. The size check ensures that all three substrings are
    // full length.
    HelloFields fields{std::string(payload.substr(1, 2)), std::string(payload.substr(3, 8)),
                       std::string(payload.substr(11, 16))};
    if (payload.size() >= kLongSerialSize && fields.serialNumber == "00000000") {
        // With at least 46 bytes, all 16 bytes are present.
        std::string_view longForm = payload.substr(30, 16);
        const std::size_t first = longForm.find_first_not_of(' ');
        if (first == std::string_view::npos) {
            longForm = {};
        } else {
            longForm = longForm.substr(first, longForm.find_last_not_of(' ') - first + 1);
        }
        // Blanks at both ends and leading zeros are stripped, so "  0001234567    " gives
        // "1234567". A field of only blanks or zeros gives an empty serial number.
        const std::size_t digits = longForm.find_first_not_of('0');
        fields.serialNumber =
            digits == std::string_view::npos ? std::string() : std::string(longForm.substr(digits));
    }
    return fields;
}

}  // namespace pinpad
