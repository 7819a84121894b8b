// What the terminal's HELLO replies carry: the text reply's serial field and the framed fields.
#include <gtest/gtest.h>
#include <string>

#include "pinpad/hello_reply.h"

namespace {

// A text reply needs the lower-case eight-byte prefix sts~gsx~ at the very start and at least one
// byte after it. The prefix alone, upper case, a leading extra byte, or a shorter string are not
// text.
TEST(TextReply, IsMoreThanTheEightBytePrefix) {
    const struct {
        std::string data;
        bool isText;
    } cases[] = {
        {"sts~gsx~1", true},   {"sts~gsx~", false}, {"STS~GSX~1~\r", false},
        {"xsts~gsx~1", false}, {"sts~gsx", false},  {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pinpad::IsTextReply(c.data), c.isText) << c.data;
    }
}

// The serial is taken only when an eighth tilde closes it. With no eighth tilde, or with fewer
// fields, the result is empty, and an empty eighth field also gives an empty serial.
TEST(TextReply, SerialIsTheTextBetweenTheSeventhAndEighthTilde) {
    const struct {
        std::string data;
        std::string serial;
    } cases[] = {
        {"sts~gsx~1~00~0100~PP~0~12345678~R1.04~\r", "12345678"},
        {"sts~gsx~a~b~c~d~e~SER~", "SER"},
        {"sts~gsx~a~b~c~d~e~~f~", ""},  // an empty eighth field
        {"sts~gsx~a~b~c~d~e~SER", ""},  // no eighth "~"
        {"sts~gsx~a~b~c~\r", ""},       // fewer fields
        {std::string("sts~gsx~a~b~c~d~e~\x01 9\0~", 23), std::string("\x01 9\0", 4)},
    };
    // The last case is built with explicit lengths, 23 and 4, because of its NUL byte. The
    // serial's bytes must come back unchanged, control byte and NUL included.
    for (const auto& c : cases) {
        EXPECT_EQ(pinpad::TextReplySerial(c.data), c.serial) << c.data;
    }
}

TEST(FramedReply, FieldsSitAtFixedPositions) {
    // The layout is h, then two bytes of fieldA, eight of serial and sixteen of fieldB: 1 + 2 + 8
    // + 16 = 27. That is the least a payload must hold, as the 26-byte case shows.
    const std::string fields27 = "h01ABCDEFGHfieldB-16-bytes!";
    ASSERT_EQ(fields27.size(), 27u);
    const struct {
        const char* name;
        std::string payload;
        bool hasFields;
        std::string fieldA;
        std::string serial;
        std::string fieldB;
    } cases[] = {
        {"27 bytes", fields27, true, "01", "ABCDEFGH", "fieldB-16-bytes!"},
        {"26 bytes carry none", fields27.substr(0, 26), false, "", "", ""},
        {"the long form replaces a zero serial", "h0100000000fieldB-16-bytes!xyz  000012345678  ",
         true, "01", "12345678", "fieldB-16-bytes!"},
        {"blanks, then leading zeros, go", "h0100000000fieldB-16-bytes!xyz    00000120    ", true,
         "01", "120", "fieldB-16-bytes!"},
        {"a long form of zeros is no serial", "h0100000000fieldB-16-bytes!xyz0000000000000000",
         true, "01", "", "fieldB-16-bytes!"},
        {"a real serial keeps the long form out", "h0112345678fieldB-16-bytes!xyz  000099999999  ",
         true, "01", "12345678", "fieldB-16-bytes!"},
        {"45 bytes have no long form", "h0100000000fieldB-16-bytes!xyz  00001234567  ", true, "01",
         "00000000", "fieldB-16-bytes!"},
    };
    // A 46-byte payload carries a sixteen-byte long serial after three more bytes. It is used only
    // when the short serial is all zeros, and it loses its blanks, then its leading zeros: "
    // 00000120    " gives 120, and sixteen zeros give no serial. At 45 bytes the short serial
    // 00000000 stays.
    for (const auto& c : cases) {
        const auto fields = pinpad::ParseHelloFields(c.payload);
        ASSERT_EQ(fields.has_value(), c.hasFields) << c.name;
        if (fields) {
            EXPECT_EQ(fields->fieldA, c.fieldA) << c.name;
            EXPECT_EQ(fields->serialNumber, c.serial) << c.name;
            EXPECT_EQ(fields->fieldB, c.fieldB) << c.name;
        }
    }
}

}  // namespace
