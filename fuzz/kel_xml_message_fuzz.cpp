// libFuzzer target: every KelXmlMessage query over arbitrary bytes must stay in bounds and end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "xml/kel_xml_message.h"

namespace {

// A position that fails to move forward would hang a configuration load forever, so any such
// step is a finding, not a slow input.
void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// An iteration step either ends (-1) or lands strictly after where it started, within the text.
void CheckStep(int before, int after, const KelXmlMessage& doc) {
    if (after == -1) {
        return;
    }
    Check(after > before);
    Check(static_cast<std::size_t>(after) <= doc.Text().size());
}

void RunQueries(const KelXmlMessage& doc, const std::string& name) {
    (void)doc.GetValue(name, true);
    (void)doc.GetValue(name, false);
    (void)doc.GetIntValue(name);
    (void)doc.GetAttribute(name);
    (void)doc.GetElement(name, true);
    (void)doc.GetElement(name, false);

    // Iterations run the way the configuration loader drives them. Each step moves strictly
    // forward, so no loop can take more steps than the text has bytes.
    const std::size_t maxSteps = doc.Text().size() + 1;
    std::size_t steps = 0;
    for (int position = 0; position != -1; ++steps) {
        Check(steps <= maxSteps);
        const int before = position;
        const KelXmlMessage child = doc.GetChild(name, position);
        CheckStep(before, position, doc);
        Check(child.Text().size() <= doc.Text().size());
        (void)child.GetAttribute(name);
        (void)child.GetValue(name, true);
    }
    steps = 0;
    for (int position = 0; position != -1; ++steps) {
        Check(steps <= maxSteps);
        const int before = position;
        const KelXmlMessage element = doc.GetChildElement(name, position);
        CheckStep(before, position, doc);
        Check(element.Text().size() <= doc.Text().size());
        (void)element.GetAttribute(name);
    }
    steps = 0;
    std::string elementName;
    for (int position = 0; position != -1; ++steps) {
        Check(steps <= maxSteps);
        const int before = position;
        const KelXmlMessage content = doc.NextElement(position, elementName);
        CheckStep(before, position, doc);
        Check(content.Text().size() <= doc.Text().size());
        Check(elementName.size() <= doc.Text().size());
        (void)content.GetIntValue(elementName);
    }

    // Positions a caller should never pass must still find nothing.
    for (const int bad : {-1, -2, static_cast<int>(doc.Text().size()) + 1}) {
        int position = bad;
        Check(doc.GetChild(name, position).Text().empty() && position == -1);
        position = bad;
        Check(doc.GetChildElement(name, position).Text().empty() && position == -1);
        position = bad;
        Check(doc.NextElement(position, elementName).Text().empty() && position == -1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks how much of the rest is the name to query for; the remainder is the
    // document. Short names reach the tags that actually occur in the text far more often.
    if (size == 0) {
        return 0;
    }
    const std::size_t nameLength = data[0] % 16 < size - 1 ? data[0] % 16 : size - 1;
    const std::string name(reinterpret_cast<const char*>(data + 1), nameLength);
    const std::string text(reinterpret_cast<const char*>(data + 1 + nameLength),
                           size - 1 - nameLength);
    const KelXmlMessage doc(text);
    RunQueries(doc, name);

    // Names also come from the document itself, as they do for a real loader iterating entries.
    // A handful is enough; every name costs a full set of scans.
    constexpr std::size_t kNamesFromText = 8;
    std::string elementName;
    int position = 0;
    for (std::size_t steps = 0; position != -1 && steps < kNamesFromText; ++steps) {
        const KelXmlMessage content = doc.NextElement(position, elementName);
        if (!elementName.empty()) {
            RunQueries(doc, elementName);
            RunQueries(content, elementName);
        }
    }

    std::string unescaped = text;
    UnescapeXml(unescaped);
    Check(unescaped.size() <= text.size());
    return 0;
}
