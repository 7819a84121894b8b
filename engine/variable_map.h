// The engine's variables: names compared without regard to case, values as text.
#pragma once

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
    // The text with every %name% of a set variable replaced by its value: a value that starts
    // with a reference is expanded in turn, within limits that stop values referring to
    // themselves; a reference to an unset name stays as written.
    std::string Expand(std::string_view text) const;

private:
    struct NoCaseHash {
        std::size_t operator()(const std::string& name) const;
    };
    struct NoCaseEqual {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    std::unordered_map<std::string, std::string, NoCaseHash, NoCaseEqual> entries_{16};
};
