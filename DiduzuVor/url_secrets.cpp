// Hiding secrets that travel in web addresses before a line is written anywhere.
#include "DiduzuVor/url_secrets.h"

namespace Kel {
namespace {

constexpr std::string_view kMask = "****";

bool EndsWithKey(std::string_view name) {
    if (name.size() < 3) {
        return false;
    }
    const std::string_view tail = name.substr(name.size() - 3);
    return (tail[0] | 0x20) == 'k' && (tail[1] | 0x20) == 'e' && (tail[2] | 0x20) == 'y';
}

bool EndsValue(char c) {
    return c == '&' || c == '#' || c == '"' || c == '\'' || c == ' ' || c == '\t' || c == '\r' ||
           c == '\n' || c == '<' || c == '>';
}

}  // namespace

std::string MaskUrlSecrets(std::string_view text) {
    std::string masked;
    masked.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        masked.push_back(c);
        ++i;
        if (c != '?' && c != '&' && c != ';') {
            continue;
        }
        // A parameter: its name runs to "=", and the value after it to the next separator.
        std::size_t equals = i;
        while (equals < text.size() && text[equals] != '=' && !EndsValue(text[equals]) &&
               text[equals] != '?' && text[equals] != ';') {
            ++equals;
        }
        if (equals >= text.size() || text[equals] != '=' ||
            !EndsWithKey(text.substr(i, equals - i))) {
            continue;
        }
        std::size_t end = equals + 1;
        while (end < text.size() && !EndsValue(text[end])) {
            ++end;
        }
        masked.append(text.substr(i, equals + 1 - i));
        if (end > equals + 1) {
            masked.append(kMask);
        }
        i = end;
    }
    return masked;
}

}  // namespace Kel
