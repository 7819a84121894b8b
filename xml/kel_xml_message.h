// KelXmlMessage: an XML document read by plain substring search, and UnescapeXml.
#pragma once

#include <string>
#include <utility>

// A piece of XML text. No tree is ever built: every query searches the text for start tags, end
// tags and attribute markers made from the name it is given, and an element is read by taking a
// slice of the text and querying that slice again. The grammar this accepts is narrow on purpose
// and our configuration documents are written to fit it:
//  - a start tag is "<name>" or "<name " (exactly one blank before any attributes);
//  - the first end tag of a name closes the element, so elements of one name do not nest;
//  - attribute values are in double quotes, with the equals sign right after the name;
//  - no CDATA, processing instructions, namespaces, DTDs or numeric character references.
// Text is 8-bit bytes, kept as they are; searches are case-sensitive.
//
// Iterating queries take a position (an index into the text) and move it forward; -1 means that
// there is no further element. A negative position or one past the end finds nothing. No query
// fails: a miss gives an empty string, an empty message or 0, and the caller decides whether
// that is an error.
class KelXmlMessage {
public:
    KelXmlMessage() = default;
    explicit KelXmlMessage(std::string text) : text_(std::move(text)) {}
    KelXmlMessage(const KelXmlMessage&) = default;
    KelXmlMessage(KelXmlMessage&&) = default;
    KelXmlMessage& operator=(const KelXmlMessage&) = default;
    KelXmlMessage& operator=(KelXmlMessage&&) = default;
    virtual ~KelXmlMessage() = default;

    virtual std::string MessageType() const { return "XmlMessage"; }

    // An empty result message is recognised by its text being empty.
    const std::string& Text() const { return text_; }

    // The text between the first start tag of the name and the next end tag of the name, at any
    // depth. "<name>" anywhere wins over an earlier "<name ...>".
    std::string GetValue(const std::string& name, bool unescape) const;

    // The same text, not unescaped, read as a signed decimal; 0 when absent or not a number.
    int GetIntValue(const std::string& name) const;

    // The value of an attribute of the first start tag of the text; empty when absent.
    std::string GetAttribute(const std::string& name) const;

    // The whole first element of the name, from its "<" through its end tag.
    std::string GetElement(const std::string& name, bool unescape) const;

    // The content of the next element of the name at or after position. For a start tag with
    // attributes the content keeps the rest of the tag in front, so GetAttribute on the result
    // reads them. The position moves to the element's end tag.
    KelXmlMessage GetChild(const std::string& name, int& position) const;

    // The whole next element of the name at or after position, tags included; it may be
    // self-closing. The position moves to just after the element.
    KelXmlMessage GetChildElement(const std::string& name, int& position) const;

    // The content of the next element of any name at or after position, skipping comments; the
    // element's name comes back through name. The position moves to just after its end tag.
    KelXmlMessage NextElement(int& position, std::string& name) const;

private:
    std::string text_;
};

// Replaces, in place, the entity references our documents use: &apos; &gt; &lt; &quot; &nbsp;
// &middot; and, last, &amp;. Numeric and other references are left as they are.
void UnescapeXml(std::string& text);
