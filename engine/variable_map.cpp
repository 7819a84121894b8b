// The engine's case-insensitive variable map.
#include "engine/variable_map.h"

#include <cctype>

namespace {

char Upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

}  // namespace

std::size_t VariableMap::NoCaseHash::operator()(const std::string& name) const {
    std::size_t hash = 0;
    for (const char c : name) {
        hash = hash * 31 + static_cast<unsigned char>(Upper(c));
    }
    return hash;
}

bool VariableMap::NoCaseEqual::operator()(const std::string& a, const std::string& b) const {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i])) {
            return false;
        }
    }
    return true;
}

void VariableMap::Set(std::string_view name, std::string value) {
    const std::string key(name);
    const auto it = entries_.find(key);
    if (it != entries_.end()) {
        it->second = std::move(value);
    } else {
        entries_.emplace(key, std::move(value));
    }
}

const std::string* VariableMap::Find(std::string_view name) const {
    const auto it = entries_.find(std::string(name));
    return it == entries_.end() ? nullptr : &it->second;
}

std::string VariableMap::Dump() const {
    std::string dump;
    for (const auto& [name, value] : entries_) {
        dump += name;
        dump += '=';
        dump += value;
        dump += ' ';
    }
    return dump;
}
