// The variable map's bound on the size of an expanded text, and whether it says it was reached.
#include <gtest/gtest.h>

#include <string>

#include "engine/variable_map.h"

namespace {

// Every case is built around this bound; "two halves fill it" expects exactly kBound characters,
// so the bound is even.
constexpr std::size_t kBound = VariableMap::kMaxExpandedLength;

// Concatenates part times times; zero or fewer gives an empty text.
std::string Repeated(const std::string& part, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += part;
    }
    return text;
}

TEST(VariableMap, AnExpansionPastItsBoundSaysSoAndStopsWhereItStood) {
    VariableMap map;
    map.Set("Fits", std::string(kBound, 'a'));
    map.Set("OneOver", std::string(kBound + 1, 'b'));
    map.Set("Half", std::string(kBound / 2, 'c'));
    map.Set("Big", std::string(40000, 'd'));
    map.Set("Short", "%Half%");
    map.Set("Doubler", "%Doubler%%Doubler%");
    map.Set("Dir", "C:\\Program Files");
    const struct {
        const char* name;
        std::string text;
        bool overflowed;
        std::string expected;  // empty: only the size is checked below
    } cases[] = {
        {"exactly the bound", "%Fits%", false, std::string(kBound, 'a')},
        {"one character over", "%OneOver%", true, "%OneOver%"},
        {"the text around it counts", "x%Fits%", true, "x%Fits%"},
        {"two halves fill it", "%Half%%Half%", false, std::string(kBound, 'c')},
        {"a third half is one too many, counted before any is replaced", "%Half%%Half%%Half%", true,
         "%Half%%Half%%Half%"},
        {"26 references to 40,000 characters stay as written", Repeated("%Big%", 26), true,
         Repeated("%Big%", 26)},
        {"one of them expands", "%Big%", false, std::string(40000, 'd')},
        {"a value's own references count too", "%Short%%Short%%Half%", true, "%Half%%Half%%Half%"},
        {"a value that doubles itself", "%Doubler%", true, ""},
        {"a small text", "%Dir%\\a;%Dir%\\b", false, "C:\\Program Files\\a;C:\\Program Files\\b"},
        {"an unknown name is no overflow", "%Unknown%", false, "%Unknown%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On overflow the text stops where expansion stood. A plain reference stays as written,
        // e.g. three halves give 3 × kBound/2 > kBound. %Short% has already become %Half% when the
        // limit is hit, and 26 × 40,000 = 1,040,000 characters overflow while one 40,000-character
        // value fits.
        const VariableMap::Expansion expansion = map.ExpandWithin(c.text);
        EXPECT_EQ(expansion.overflowed, c.overflowed);
        // Even an overflowed or self-doubling expansion never returns more than the bound.
        EXPECT_LE(expansion.text.size(), kBound);
        // An empty expected text, as for %Doubler%, means only the overflow flag and the size are
        // checked.
        if (!c.expected.empty()) {
            EXPECT_EQ(expansion.text, c.expected);
        }
        // The text alone is what ExpandWithin gives.
        EXPECT_EQ(map.Expand(c.text), expansion.text);
    }
}

}  // namespace
