// The one splitter of Windows command lines, shared by the parser and the process layer.
#include "platform/base/command_line_split.h"

#include <iterator>

namespace platform {
namespace {

// The six characters isspace treats as blank in the C locale; they separate arguments here and
// force quoting in QuoteArgument.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// Walks the text once with one index: each round skips blanks, then gathers one argument until an
// unquoted blank or the end, so runs of blanks never give empty arguments while a pair of quotes
// does.
std::vector<std::string> SplitCommandLine(std::string_view text) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    const std::size_t n = text.size();
    for (;;) {
        while (i < n && IsBlank(text[i])) {
            ++i;
        }
        if (i >= n) {
            return arguments;
        }
        std::string argument;
        bool quoting = false;
        while (i < n) {
            const char c = text[i];
            if (c == '\\') {
                // The whole run is counted because only what follows decides its meaning: three
                // backslashes then a quote keep one backslash, and the odd one makes the quote
                // literal.
                std::size_t backslashes = 0;
                while (i < n && text[i] == '\\') {
                    ++backslashes;
                    ++i;
                }
                if (i < n && text[i] == '"') {
                    argument.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) {
                        argument.push_back('"');
                        ++i;
                    }
                    // An even run leaves the quote to the next round, where it toggles.
                } else {
                    // Not before a quote, every backslash is literal, so a path such as
                    // C:\dir\file stays as it is.
                    argument.append(backslashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Tracing "a""b": the quote opens, a, the doubled quote adds one quote and closes,
                // b, the last quote reopens until the end, giving a"b.
                if (quoting && i + 1 < n && text[i + 1] == '"') {
                    argument.push_back('"');
                    quoting = false;
                    i += 2;
                } else {
                    quoting = !quoting;
                    ++i;
                }
                continue;
            }
            if (!quoting && IsBlank(c)) {
                break;
            }
            argument.push_back(c);
            ++i;
        }
        arguments.push_back(std::move(argument));
        if (i < n) {
            ++i;  // the blank that ended the argument
        }
    }
}

std::string QuoteArgument(std::string_view argument) {
    // An empty argument is quoted as "" so that the splitter gives back an empty argument instead
    // of dropping it.
    bool needsQuotes = argument.empty();
    for (const char c : argument) {
        if (IsBlank(c) || c == '"') {
            needsQuotes = true;
            break;
        }
    }
    if (!needsQuotes) {
        return std::string(argument);
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // A run before a quote is doubled and one more escapes the quote: one backslash then a
            // quote becomes three backslashes then a quote, which the splitter reads back as the
            // same two characters.
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted.push_back(c);
    }
    // Backslashes in front of the closing quote are doubled so that it still closes.
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& argument : arguments) {
        if (!line.empty()) {
            line.push_back(' ');
        }
        line += QuoteArgument(argument);
    }
    return line;
}

}  // namespace platform
