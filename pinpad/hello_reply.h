// The HELLO the locator sends and what the terminal's replies to it carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pinpad {

// Sent unframed, as it is; the last byte is CR.
constexpr std::string_view kHello = "STS~GSX~1~\r";
// A text reply starts with this and holds more after it.
constexpr std::string_view kTextReplyPrefix = "sts~gsx~";
// Shortest framed reply that carries the fields, and the form with the long serial number.
constexpr std::size_t kHelloFieldsSize = 27;
constexpr std::size_t kLongSerialSize = 46;

// Whether one read's data is a text reply: more than eight bytes, starting with the prefix.
bool IsTextReply(std::string_view data);

// The serial number of a text reply: its eighth "~"-separated field, the text between the
// seventh and the eighth "~"; empty when there are fewer than eight "~".
std::string TextReplySerial(std::string_view data);

struct HelloFields {
    std::string fieldA;        // payload bytes 1 to 2
    std::string serialNumber;  // bytes 3 to 10, or the long form of bytes 30 to 45
    std::string fieldB;        // bytes 11 to 26
};

// The fields of a framed reply ("h" or "i" first); none when the payload is shorter than 27
// bytes. A reply of 46 bytes or more whose serial number is "00000000" carries the real one
// in bytes 30 to 45, padded with blanks and leading zeros.
std::optional<HelloFields> ParseHelloFields(std::string_view payload);

}  // namespace pinpad
