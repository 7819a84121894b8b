// The engine's variables: names compared without regard to case, values as text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

class VariableMap {
public:
    void Set(std::string_view name, std::string value);
    // The value, or none when the name was never set.
    const std::string* Find(std::string_view name) const;
    // Every entry as "name=value ", in the map's order.
    std::string Dump() const;
    // Every entry, in the map's order.
    template <class Visit>
    void ForEach(Visit visit) const {
        for (const auto& [name, value] : entries_) {
            visit(name, value);
        }
    }
    // An expanded text grows to this size at most: variables that refer to themselves more
    // than once would otherwise grow it without bound.
    static constexpr std::size_t kMaxExpandedLength = 64 * 1024;

    struct Expansion {
        std::string text;
        // The next replacement would have grown the text past kMaxExpandedLength: the text
        // stops as it stood then, with that reference and the ones after it as written.
        bool overflowed = false;
    };
    // The text with every %name% of a set variable replaced by its value: a value that starts
    // with a reference is expanded in turn, within limits that stop values referring to
    // themselves; a reference to an unset name stays as written.
    Expansion ExpandWithin(std::string_view text) const;
    // ExpandWithin's text alone, for callers to whom a text cut short does no harm.
    std::string Expand(std::string_view text) const { return ExpandWithin(text).text; }

private:
    struct NoCaseHash {
        std::size_t operator()(const std::string& name) const;
    };
    struct NoCaseEqual {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    std::unordered_map<std::string, std::string, NoCaseHash, NoCaseEqual> entries_{16};
};
