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

private:
    struct NoCaseHash {
        std::size_t operator()(const std::string& name) const;
    };
    struct NoCaseEqual {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    std::unordered_map<std::string, std::string, NoCaseHash, NoCaseEqual> entries_{16};
};
