// Tests of KelXmlMessage's queries and of UnescapeXml.
#include "xml/kel_xml_message.h"

#include <climits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

// One row of a table-driven test: the document, the element name, the unescape flag and the string
// GetValue (or GetElement) should give back; `what` only labels the row through SCOPED_TRACE.
struct ValueCase {
    const char* what;
    std::string text;
    std::string name;
    bool unescape;
    std::string expected;
};

// The rows expect a start tag to match only when the exact, case-sensitive name is followed by '>'
// or a space, so a tab or a longer name misses. A plain "<V>" is preferred over an earlier "<V
// ...>" with attributes. The value runs to the first "</V>" after the start tag, with no nesting
// and no quote handling. Anything unclosed or missing gives an empty string, and the flag takes
// off one level of escaping.
TEST(KelXmlMessageGetValue, ReadsTheFirstMatchingElement) {
    const ValueCase cases[] = {
        {"plain start tag", "<Version>1.2</Version>", "Version", true, "1.2"},
        {"start tag with attributes", "<Version type=\"x\">1.2</Version>", "Version", true, "1.2"},
        {"tab after the name", "<Version\t>1.2</Version>", "Version", true, ""},
        {"longer name", "<Names>a</Names>", "Name", true, ""},
        {"case differs", "<version>1.2</version>", "Version", true, ""},
        {"plain tag wins over an earlier one with attributes", "<V a=\"1\">first</V><V>second</V>",
         "V", true, "second"},
        {"any depth", "<Root><Inner><V>deep</V></Inner><V>top</V></Root>", "V", true, "deep"},
        {"blanks and line breaks kept", "<V>\n 1.2 \n</V>", "V", true, "\n 1.2 \n"},
        {"8-bit bytes kept", "<V>caf\xE9</V>", "V", true, "caf\xE9"},
        {"empty element", "<V></V>", "V", true, ""},
        {"first end tag closes", "<V><V>x</V></V>", "V", true, "<V>x"},
        {"tag ends at the first >, quotes or not", "<V a=\"1>2\">x</V>", "V", true, "2\">x"},
        {"absent", "<W>1</W>", "V", true, ""},
        {"start tag never closed", "<V a=\"1\"", "V", true, ""},
        {"no end tag", "<V>1.2", "V", true, ""},
        {"end tag only before the value", "</V><V>1", "V", true, ""},
        {"escaped reference, unescaped once", "<V>&amp;lt;</V>", "V", true, "&lt;"},
        {"left escaped without the flag", "<V>&amp;lt;</V>", "V", false, "&amp;lt;"},
        {"nbsp and middot", "<V>a&nbsp;b&middot;c</V>", "V", true, "a b*c"},
        {"empty text", "", "V", true, ""},
    };
    for (const auto& c : cases) {
        // Adds the row's label to any failure reported inside this iteration, so a failing row can
        // be told from the others.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KelXmlMessage(c.text).GetValue(c.name, c.unescape), c.expected);
    }
}

// One row for GetIntValue: the document and the integer expected for the element "VerMajor".
struct IntCase {
    const char* what;
    std::string text;
    int expected;
};

// The rows expect leading blanks, CR, LF and tabs to be skipped, then an optional sign directly
// followed by digits, read up to the first other character. Anything else, or an absent element or
// end tag, gives 0. Out-of-range numbers clamp to INT_MAX or INT_MIN, and entities are not
// unescaped, so "&#52;" reads as 0.
TEST(KelXmlMessageGetIntValue, ReadsASignedDecimal) {
    const IntCase cases[] = {
        {"blanks around", "<VerMajor> 6 </VerMajor>", 6},
        {"line breaks and tabs before", "<VerMajor>\r\n\t6</VerMajor>", 6},
        {"letters", "<VerMajor>abc</VerMajor>", 0},
        {"absent", "<VerMinor>3</VerMinor>", 0},
        {"empty", "<VerMajor></VerMajor>", 0},
        {"negative", "<VerMajor>-12</VerMajor>", -12},
        {"plus sign", "<VerMajor>+7</VerMajor>", 7},
        {"sign alone", "<VerMajor>-</VerMajor>", 0},
        {"blank after the sign", "<VerMajor>- 5</VerMajor>", 0},
        {"digits up to the first other character", "<VerMajor>12.5</VerMajor>", 12},
        {"with attributes", "<VerMajor a=\"9\">3</VerMajor>", 3},
        {"end tag without its >", "<VerMajor>42</VerMajor ></x>", 42},
        {"no end tag", "<VerMajor>42", 0},
        {"not unescaped", "<VerMajor>&#52;</VerMajor>", 0},
        {"int max", "<VerMajor>2147483647</VerMajor>", INT_MAX},
        {"int min", "<VerMajor>-2147483648</VerMajor>", INT_MIN},
        {"too large saturates", "<VerMajor>99999999999999999999</VerMajor>", INT_MAX},
        {"too small saturates", "<VerMajor>-99999999999999999999</VerMajor>", INT_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The name is fixed, so the "absent" row misses only because its document holds "VerMinor"
        // instead.
        EXPECT_EQ(KelXmlMessage(c.text).GetIntValue("VerMajor"), c.expected);
    }
}

// One row for GetAttribute: the text, the attribute name and the value expected.
struct AttributeCase {
    const char* what;
    std::string text;
    std::string name;
    std::string expected;
};

// The rows expect only the text before the first '>' to be searched, so an inner element's
// attribute is not found. The name must be followed directly by '=', and the value is what lies
// between the next two double quotes before that '>'. With `type='copy' name="x"` that gives "x".
// The row starting with a blank mirrors the slice GetChild returns for an element with attributes.
TEST(KelXmlMessageGetAttribute, ReadsOnlyTheFirstStartTag) {
    const AttributeCase cases[] = {
        {"first of two", "<OS major=\"6\" minor=\"1\"/>", "major", "6"},
        {"second of two", "<OS major=\"6\" minor=\"1\"/>", "minor", "1"},
        {"content of a child with attributes", " type=\"copy\"><Src>a</Src>", "type", "copy"},
        {"empty value", "<A type=\"\">", "type", ""},
        {"absent", "<A kind=\"x\">", "type", ""},
        {"longer attribute name", "<A subtype=\"x\">", "type", ""},
        {"blank before the equals sign", "<A type =\"x\">", "type", ""},
        {"single quotes are no delimiter", "<A type='copy' name=\"x\">", "type", "x"},
        {"single quotes and nothing after", "<A type='copy'>", "type", ""},
        {"anything between = and the quote skipped", "<A type=x\"y\">", "type", "y"},
        {"inner element's attribute", "<Root><A type=\"copy\"></A></Root>", "type", ""},
        {"no > at all", "<A type=\"copy\"", "type", ""},
        {"closing quote missing", "<A type=\"copy>", "type", ""},
        {"not unescaped", "<A v=\"a&amp;b\">", "v", "a&amp;b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KelXmlMessage(c.text).GetAttribute(c.name), c.expected);
    }
}

// The rows expect the whole element back, from its '<' through its end tag, with the same
// preference for a plain start tag as GetValue; the flag unescapes the returned text once.
TEST(KelXmlMessageGetElement, ReturnsTheWholeElement) {
    const ValueCase cases[] = {
        {"with attributes, inside another",
         "<Doc><Installer version=\"2\"><A>x</A></Installer></Doc>", "Installer", false,
         "<Installer version=\"2\"><A>x</A></Installer>"},
        {"plain tag wins", "<I a=\"1\">one</I><I>two</I>", "I", false, "<I>two</I>"},
        {"no end tag", "<I>one", "I", false, ""},
        {"absent", "<J>one</J>", "I", false, ""},
        {"left escaped without the flag", "<I>&amp;amp;</I>", "I", false, "<I>&amp;amp;</I>"},
        {"unescaped with the flag", "<I>&amp;amp;</I>", "I", true, "<I>&amp;</I>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KelXmlMessage(c.text).GetElement(c.name, c.unescape), c.expected);
    }
}

// Worked example: "&amp;amp;lt;" becomes "&amp;lt;" through GetElement and then "&lt;" through
// GetValue, one level per call with the flag.
TEST(KelXmlMessageGetElement, EachUnescapeTakesOffOneLevel) {
    const KelXmlMessage doc("<I><V>&amp;amp;lt;</V></I>");
    const KelXmlMessage slice(doc.GetElement("I", true));
    EXPECT_EQ(slice.GetValue("V", true), "&lt;");
}

// GetChild is called repeatedly with the same position variable; each call writes back where the
// match's end tag begins, so the next call searches on from there.
TEST(KelXmlMessageGetChild, IteratesElementsWithEndTags) {
    const std::string text =
        "<Actions><Action type=\"copy\"><Src>a</Src></Action>"
        "<Action><Src>b</Src></Action></Actions>";
    const KelXmlMessage doc(text);
    int position = 0;

    const KelXmlMessage first = doc.GetChild("Action", position);
    // For a start tag with attributes the slice begins right after the name, so it keeps the
    // attributes and the '>', which is what lets GetAttribute read "type" from it.
    EXPECT_EQ(first.Text(), " type=\"copy\"><Src>a</Src>");
    EXPECT_EQ(first.GetAttribute("type"), "copy");
    EXPECT_EQ(first.GetValue("Src", true), "a");
    // The position is left at the start of "</Action>", not past it, and the next search still
    // skips that end tag.
    EXPECT_EQ(position, static_cast<int>(text.find("</Action>")));

    const KelXmlMessage second = doc.GetChild("Action", position);
    // For a plain start tag the slice begins after its '>', so GetAttribute on it finds nothing.
    EXPECT_EQ(second.Text(), "<Src>b</Src>");
    EXPECT_EQ(second.GetAttribute("type"), "");
    EXPECT_EQ(position, static_cast<int>(text.rfind("</Action>")));

    // Once no further element matches, the result is empty and the position becomes -1, which ends
    // a loop.
    EXPECT_EQ(doc.GetChild("Action", position).Text(), "");
    EXPECT_EQ(position, -1);
}

// GetChild takes whichever matching start tag comes first in the text, while GetValue prefers a
// plain one, so on the same document they return different elements.
TEST(KelXmlMessageGetChild, TakesTheEarlierTagWhereGetValueTakesThePlainOne) {
    const KelXmlMessage doc("<V a=\"1\">first</V><V>second</V>");
    int position = 0;
    EXPECT_EQ(doc.GetChild("V", position).Text(), " a=\"1\">first");
    EXPECT_EQ(doc.GetValue("V", true), "second");
}

// One row for the position-driven getters: the starting position, the position expected after the
// call and the expected Text().
struct ChildCase {
    const char* what;
    std::string text;
    int position;
    int expectedPosition;
    std::string expected;
};

// In the self-closing row nothing closes the first <A>, so the slice runs on to the next "</A>" at
// index 14. Negative positions, INT_MIN, and positions at or beyond the text's length all give -1
// and an empty result.
TEST(KelXmlMessageGetChild, MissesAndOddShapes) {
    const ChildCase cases[] = {
        {"plain tag before one with attributes", "<A>1</A><A x=\"2\">2</A>", 0, 4, "1"},
        {"starts past earlier elements", "<A>1</A><A>2</A>", 4, 12, "2"},
        {"self-closing runs to the next end tag", "<A x=\"1\"/><A>2</A>", 0, 14, " x=\"1\"/><A>2"},
        {"no end tag", "<A>1", 0, -1, ""},
        {"absent", "<B>1</B>", 0, -1, ""},
        {"longer name", "<AB>1</AB>", 0, -1, ""},
        {"negative position", "<A>1</A>", -1, -1, ""},
        {"very negative position", "<A>1</A>", INT_MIN, -1, ""},
        {"position at the end", "<A>1</A>", 8, -1, ""},
        {"position past the end", "<A>1</A>", 9, -1, ""},
        {"position far past the end", "<A>1</A>", INT_MAX, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Copied into a local because GetChild writes the new position back through its reference
        // argument.
        int position = c.position;
        EXPECT_EQ(KelXmlMessage(c.text).GetChild("A", position).Text(), c.expected);
        EXPECT_EQ(position, c.expectedPosition);
    }
}

// Unlike GetChild, GetChildElement returns the element with its own tags and accepts a "/>"
// ending, so a self-closing element's attributes can be read from the result.
TEST(KelXmlMessageGetChildElement, ReadsSelfClosingElements) {
    const std::string text =
        "<Req><SupportedOSMin major=\"6\" minor=\"1\"/>"
        "<SupportedOSMin major=\"10\" minor=\"0\"/></Req>";
    const KelXmlMessage doc(text);
    int position = 0;

    const KelXmlMessage first = doc.GetChildElement("SupportedOSMin", position);
    EXPECT_EQ(first.Text(), "<SupportedOSMin major=\"6\" minor=\"1\"/>");
    EXPECT_EQ(first.GetAttribute("major"), "6");
    EXPECT_EQ(first.GetAttribute("minor"), "1");
    // After a self-closing element the position lands just past its "/>", where the next element
    // begins.
    EXPECT_EQ(position, static_cast<int>(text.find("/>") + 2));

    const KelXmlMessage second = doc.GetChildElement("SupportedOSMin", position);
    EXPECT_EQ(second.GetAttribute("major"), "10");

    EXPECT_EQ(doc.GetChildElement("SupportedOSMin", position).Text(), "");
    EXPECT_EQ(position, -1);
}

// The rows expect an end tag anywhere after the start tag to be chosen over a "/>" seen first. The
// position becomes the index just past the chosen ending: 17, the whole length, in the first row.
// "<A/>" is skipped because a name followed by '/' is not taken as a start tag.
TEST(KelXmlMessageGetChildElement, MissesAndOddShapes) {
    const ChildCase cases[] = {
        {"end tag preferred over an inner />", "<A x=\"1\"><b/></A>", 0, 17, "<A x=\"1\"><b/></A>"},
        {"plain start tag", "<r><A>1</A></r>", 0, 11, "<A>1</A>"},
        {"a later end tag swallows a self-closing one", "<A x=\"1\"/><A>1</A>", 0, 18,
         "<A x=\"1\"/><A>1</A>"},
        {"name then / is no start tag", "<A/><A>1</A>", 0, 12, "<A>1</A>"},
        {"neither end tag nor />", "<A x=\"1\">", 0, -1, ""},
        {"absent", "<B/>", 0, -1, ""},
        {"negative position", "<A/>", -5, -1, ""},
        {"position past the end", "<A/>", 5, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int position = c.position;
        EXPECT_EQ(KelXmlMessage(c.text).GetChildElement("A", position).Text(), c.expected);
        EXPECT_EQ(position, c.expectedPosition);
    }
}

// NextElement walks sibling elements in order: it skips "<!-- -->" comments, reports each tag's
// name through the reference argument and returns the content between the start tag's '>' and the
// end tag.
TEST(KelXmlMessageNextElement, SkipsCommentsAndReturnsNames) {
    const std::string text =
        "<!-- system paths --><Windows>C:\\W</Windows>\r\n<Temp kind=\"t\">T</Temp>";
    const KelXmlMessage doc(text);
    int position = 0;
    std::string name;

    EXPECT_EQ(doc.NextElement(position, name).Text(), "C:\\W");
    EXPECT_EQ(name, "Windows");
    // The position is left just past "</Windows>", which here is where the CRLF begins.
    EXPECT_EQ(position, static_cast<int>(text.find("\r\n")));

    EXPECT_EQ(doc.NextElement(position, name).Text(), "T");
    EXPECT_EQ(name, "Temp");
    // After the last element the position equals the text's length; only the following call
    // reports -1.
    EXPECT_EQ(position, static_cast<int>(text.size()));

    EXPECT_EQ(doc.NextElement(position, name).Text(), "");
    EXPECT_EQ(position, -1);
    EXPECT_EQ(name, "");
}

// One row for NextElement: like ChildCase, plus the name the call should report.
struct NextCase {
    const char* what;
    std::string text;
    int position;
    int expectedPosition;
    std::string expected;
    std::string expectedName;
};

// The rows expect the name to be the text after '<' up to a blank or '>', keeping a leading blank.
// A declaration, a self-closing tag or a comment containing '>' is taken as an element that has no
// end tag, which stops the walk with -1 while still reporting its name. Out-of-range positions
// report an empty name.
TEST(KelXmlMessageNextElement, MissesAndOddShapes) {
    const NextCase cases[] = {
        {"nested elements come back whole", "<A><B>x</B></A>", 0, 15, "<B>x</B>", "A"},
        {"blank right after <", "< A>x</ A>", 0, 10, "x", " A"},
        {"empty comment", "<!----><A>x</A>", 0, 15, "x", "A"},
        {"declaration ends it at once", "<?xml version=\"1.0\"?><A>x</A>", 0, -1, "", "?xml"},
        {"self-closing ends it", "<A/><B>x</B>", 0, -1, "", "A/"},
        {"comment holding > is taken for an element", "<!-- a>b --><A>x</A>", 0, -1, "", "!--"},
        {"no end tag, name still given", "<A>x", 0, -1, "", "A"},
        {"no >", "<A", 0, -1, "", ""},
        {"no <", "text", 0, -1, "", ""},
        {"negative position", "<A>x</A>", -1, -1, "", ""},
        {"very negative position", "<A>x</A>", INT_MIN, -1, "", ""},
        {"position past the end", "<A>x</A>", 9, -1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int position = c.position;
        // Preset so each row shows the call overwrites the name, even when it finds nothing.
        std::string name = "stale";
        EXPECT_EQ(KelXmlMessage(c.text).NextElement(position, name).Text(), c.expected);
        EXPECT_EQ(name, c.expectedName);
        EXPECT_EQ(position, c.expectedPosition);
    }
}

// Input text and the text UnescapeXml should leave in it.
struct UnescapeCase {
    std::string text;
    std::string expected;
};

// The rows expect apos, quot, lt, gt, nbsp (to a space), middot (to '*') and amp to be replaced.
// Each reference is replaced once, with amp handled last, so "&amp;lt;" yields "&lt;" and not "<".
// Numeric references, other names, uppercase names and a reference without its ';' stay as they
// are.
TEST(UnescapeXml, ReplacesEachEntityInOnePassAndAmpLast) {
    const UnescapeCase cases[] = {
        {"a&apos;b&quot;c", "a'b\"c"},
        {"&lt;x&gt;", "<x>"},
        {"&nbsp;", " "},
        {"&middot;", "*"},
        {"&amp;", "&"},
        {"&amp;lt;", "&lt;"},
        {"&amp;apos;", "&apos;"},
        {"&amp;amp;", "&amp;"},
        {"&&amp;amp;;", "&&amp;;"},
        {"&lt;&lt;&lt;", "<<<"},
        {"&#60;&copy;&lt", "&#60;&copy;&lt"},
        {"&LT;", "&LT;"},
        {"", ""},
        {"plain text", "plain text"},
    };
    for (const auto& c : cases) {
        // The input itself labels the row, as UnescapeCase has no separate label.
        SCOPED_TRACE(c.text);
        // UnescapeXml rewrites its argument in place, so it works on a copy of the row's text.
        std::string text = c.text;
        UnescapeXml(text);
        EXPECT_EQ(text, c.expected);
    }
}

// The test expects the message to hold its own copy of the text: clearing the source string, or
// reassigning the original afterwards, leaves every other message unchanged. A default-constructed
// message has empty text.
TEST(KelXmlMessage, IsAValueThatOwnsItsText) {
    std::string source = "<V>1</V>";
    KelXmlMessage original(source);
    source.clear();
    EXPECT_EQ(original.GetValue("V", true), "1");

    KelXmlMessage copy(original);
    KelXmlMessage assigned;
    EXPECT_EQ(assigned.Text(), "");
    assigned = original;
    // Reassigned after the copies are made; they must still hold "<V>1</V>".
    original = KelXmlMessage("<V>2</V>");
    EXPECT_EQ(copy.Text(), "<V>1</V>");
    EXPECT_EQ(assigned.Text(), "<V>1</V>");

    const std::unique_ptr<KelXmlMessage> held = std::make_unique<KelXmlMessage>(copy);
    // Called through a pointer to check the name this type reports for itself.
    EXPECT_EQ(held->MessageType(), "XmlMessage");
}

}  // namespace
