// The engine's case-insensitive variable map.
#include "engine/variable_map.h"

#include <cctype>

#include "platform/base/text.h"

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

namespace {

// A reference that keeps expanding at one place is given up after this many rounds.
constexpr int kMaxExpansionsAtOnePlace = 10;
// Replacements one expansion makes at most. Values that move their own reference one place on
// with every round never stay at one place, and would otherwise make a text of 64 KiB take
// minutes of rescanning; no configuration needs more than a handful.
constexpr int kMaxReplacements = 1000;

std::size_t CountOccurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t pos = text.find(what); pos != std::string::npos;
         pos = text.find(what, pos + what.size())) {
        ++count;
    }
    return count;
}

}  // namespace

VariableMap::Expansion VariableMap::ExpandWithin(std::string_view text) const {
    Expansion expansion{std::string(text)};
    std::string& result = expansion.text;
    std::size_t scan = 0;
    std::size_t last = std::string::npos;
    int repeats = 0;
    int replacements = 0;
    for (;;) {
        const std::size_t open = result.find('%', scan);
        if (open == std::string::npos) {
            return expansion;
        }
        if (open == last) {
            if (++repeats >= kMaxExpansionsAtOnePlace) {
                scan = open + 1;
                continue;
            }
        } else {
            last = open;
            repeats = 0;
        }
        const std::size_t close = result.find('%', open + 1);
        if (close == std::string::npos) {
            return expansion;
        }
        const std::string reference = result.substr(open, close - open + 1);
        const std::string* value = Find(result.substr(open + 1, close - open - 1));
        if (value == nullptr) {
            // The second "%" may open the next reference.
            scan = open + 1;
            continue;
        }
        if (value->size() > reference.size()) {
            const std::size_t growth =
                (value->size() - reference.size()) * CountOccurrences(result, reference);
            if (result.size() + growth > kMaxExpandedLength) {
                expansion.overflowed = true;
                return expansion;
            }
        }
        platform::ReplaceAll(result, reference, *value);
        if (++replacements >= kMaxReplacements) {
            return expansion;
        }
        // The text now at this place is scanned again, so a value that starts with a
        // reference is expanded in turn.
        scan = open;
    }
}
