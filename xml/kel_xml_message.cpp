// KelXmlMessage queries by substring search, and UnescapeXml.
#include "xml/kel_xml_message.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

constexpr std::size_t kNone = std::string::npos;

std::string PlainStartTag(const std::string& name) {
    return "<" + name + ">";
}
std::string OpenStartTag(const std::string& name) {
    return "<" + name + " ";
}
std::string EndTag(const std::string& name) {
    return "</" + name + ">";
}

// A caller's position as an index into text. Negative positions and positions past the end find
// nothing, so they are refused here rather than handed to a search.
bool ToIndex(int position, std::size_t size, std::size_t& index) {
    if (position < 0 || static_cast<std::size_t>(position) > size) {
        return false;
    }
    index = static_cast<std::size_t>(position);
    return true;
}

// An index back to a caller's position. Our documents are a few tens of kilobytes; should one
// ever outgrow an int, the iteration ends instead of wrapping to a bogus position.
int ToPosition(std::size_t index) {
    return index > static_cast<std::size_t>(INT_MAX) ? -1 : static_cast<int>(index);
}

// The start tag that GetValue, GetIntValue and GetElement read: "<name>" anywhere in the text
// wins, and only when there is none do we settle for "<name " with attributes.
std::size_t FindFirstStartTag(const std::string& text, const std::string& name) {
    const std::size_t plain = text.find(PlainStartTag(name));
    return plain != kNone ? plain : text.find(OpenStartTag(name));
}

// Index of the first character of the value of the first start tag of name, i.e. just after the
// tag's ">"; kNone when there is no such tag or it is never closed.
std::size_t FindValueStart(const std::string& text, const std::string& name) {
    const std::size_t start = FindFirstStartTag(text, name);
    if (start == kNone) {
        return kNone;
    }
    const std::size_t close = text.find('>', start + name.size());
    return close == kNone ? kNone : close + 1;
}

// The next start tag of name at or after from, in either form, whichever comes first. The two
// patterns differ in their last character, so they can never match at the same index.
std::size_t FindNextStartTag(const std::string& text, const std::string& name, std::size_t from,
                             bool& hasAttributes) {
    const std::size_t plain = text.find(PlainStartTag(name), from);
    const std::size_t open = text.find(OpenStartTag(name), from);
    hasAttributes = open < plain;
    return hasAttributes ? open : plain;
}

bool IsLeadingSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A signed decimal as the configuration writes it: leading white space, an optional sign, digits
// up to the first other character. Out-of-range values stick at the int limits instead of
// overflowing; no version or count of ours comes anywhere near them.
int ParseDecimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsLeadingSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::int64_t limit =
        negative ? -static_cast<std::int64_t>(INT_MIN) : static_cast<std::int64_t>(INT_MAX);
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value >= limit) {
            value = limit;
            break;
        }
    }
    return static_cast<int>(negative ? -value : value);
}

// One pass over text: every occurrence of from, left to right, becomes to. What a replacement
// produces is not looked at again, which is what keeps "&amp;lt;" at "&lt;".
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = text.find(from);
    if (at == kNone) {
        return;
    }
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    while (at != kNone) {
        out.append(text, done, at - done);
        out.append(to);
        done = at + from.size();
        at = text.find(from, done);
    }
    out.append(text, done);
    text.swap(out);
}

}  // namespace

std::string KelXmlMessage::GetValue(const std::string& name, bool unescape) const {
    const std::size_t valueStart = FindValueStart(text_, name);
    if (valueStart == kNone) {
        return {};
    }
    const std::size_t end = text_.find(EndTag(name), valueStart);
    if (end == kNone) {
        return {};
    }
    // Blanks and line breaks around the value are part of it; callers that care trim.
    std::string value = text_.substr(valueStart, end - valueStart);
    if (unescape) {
        UnescapeXml(value);
    }
    return value;
}

int KelXmlMessage::GetIntValue(const std::string& name) const {
    const std::size_t valueStart = FindValueStart(text_, name);
    if (valueStart == kNone) {
        return 0;
    }
    // "</name" without its ">" is enough to end a number.
    const std::size_t end = text_.find("</" + name, valueStart);
    if (end == kNone) {
        return 0;
    }
    return ParseDecimal(std::string_view(text_).substr(valueStart, end - valueStart));
}

std::string KelXmlMessage::GetAttribute(const std::string& name) const {
    const std::string marker = " " + name + "=";
    const std::size_t at = text_.find(marker);
    const std::size_t firstClose = text_.find('>');
    // Only the first start tag of the text has attributes we will read; a marker past its ">"
    // belongs to some inner element (or to text) and must not answer for this one.
    if (at == kNone || firstClose == kNone || at >= firstClose) {
        return {};
    }
    const std::size_t open = text_.find('"', at + marker.size());
    if (open == kNone) {
        return {};
    }
    const std::size_t close = text_.find('"', open + 1);
    if (close == kNone) {
        return {};
    }
    return text_.substr(open + 1, close - open - 1);
}

std::string KelXmlMessage::GetElement(const std::string& name, bool unescape) const {
    const std::size_t start = FindFirstStartTag(text_, name);
    if (start == kNone) {
        return {};
    }
    const std::string endTag = EndTag(name);
    const std::size_t end = text_.find(endTag, start);
    if (end == kNone) {
        return {};
    }
    std::string element = text_.substr(start, end + endTag.size() - start);
    if (unescape) {
        UnescapeXml(element);
    }
    return element;
}

KelXmlMessage KelXmlMessage::GetChild(const std::string& name, int& position) const {
    std::size_t from = 0;
    const bool inRange = ToIndex(position, text_.size(), from);
    position = -1;
    if (!inRange) {
        return {};
    }
    bool hasAttributes = false;
    const std::size_t start = FindNextStartTag(text_, name, from, hasAttributes);
    if (start == kNone) {
        return {};
    }
    // With attributes the content starts at the blank after the name, so the rest of the start
    // tag rides along and GetAttribute on the child still finds them.
    const std::size_t contentStart = start + 1 + name.size() + (hasAttributes ? 0 : 1);
    const std::size_t end = text_.find(EndTag(name), contentStart);
    if (end == kNone) {
        return {};
    }
    // The next call starts at this end tag, which lies past the start tag just read, so an
    // iteration always moves forward.
    position = ToPosition(end);
    return KelXmlMessage(text_.substr(contentStart, end - contentStart));
}

KelXmlMessage KelXmlMessage::GetChildElement(const std::string& name, int& position) const {
    std::size_t from = 0;
    const bool inRange = ToIndex(position, text_.size(), from);
    position = -1;
    if (!inRange) {
        return {};
    }
    bool hasAttributes = false;
    const std::size_t start = FindNextStartTag(text_, name, from, hasAttributes);
    if (start == kNone) {
        return {};
    }
    // An end tag is looked for first, so an element written out in full is taken whole even if
    // it holds a self-closing child.
    const std::string endTag = EndTag(name);
    std::size_t end = text_.find(endTag, start);
    if (end != kNone) {
        end += endTag.size();
    } else {
        end = text_.find("/>", start);
        if (end == kNone) {
            return {};
        }
        end += 2;
    }
    position = ToPosition(end);
    return KelXmlMessage(text_.substr(start, end - start));
}

KelXmlMessage KelXmlMessage::NextElement(int& position, std::string& name) const {
    // A stale name from the previous element must not look like a find when this call misses.
    name.clear();
    std::size_t index = 0;
    const bool inRange = ToIndex(position, text_.size(), index);
    position = -1;
    if (!inRange) {
        return {};
    }
    for (;;) {
        const std::size_t open = text_.find('<', index);
        if (open == kNone) {
            return {};
        }
        const std::size_t close = text_.find('>', open);
        if (close == kNone) {
            return {};
        }
        const std::string_view tag = std::string_view(text_).substr(open + 1, close - open - 1);
        if (tag.starts_with("!--") && tag.ends_with("--")) {
            // A comment; close lies past index, so the walk always moves forward.
            index = close;
            continue;
        }
        // The blank is searched from the second character so that a tag starting with a blank
        // still yields a (useless) name instead of an empty one.
        name = std::string(tag.substr(0, tag.find(' ', 1)));
        const std::string endTag = EndTag(name);
        const std::size_t end = text_.find(endTag, close);
        if (end == kNone) {
            return {};
        }
        position = ToPosition(end + endTag.size());
        return KelXmlMessage(text_.substr(close + 1, end - close - 1));
    }
}

void UnescapeXml(std::string& text) {
    // "&amp;" goes last so that an escaped reference comes out as the reference, not as its
    // character. "&middot;" becomes "*" and "&nbsp;" a plain blank on purpose: the values we read
    // are kept to plain single-byte characters.
    static constexpr std::string_view kEntities[][2] = {
        {"&apos;", "'"}, {"&gt;", ">"},     {"&lt;", "<"},  {"&quot;", "\""},
        {"&nbsp;", " "}, {"&middot;", "*"}, {"&amp;", "&"},
    };
    for (const auto& entity : kEntities) {
        ReplaceAll(text, entity[0], entity[1]);
    }
}
