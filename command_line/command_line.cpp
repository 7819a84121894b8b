// The command-line parser.
#include "command_line/command_line.h"

#include <cctype>

#include "platform/base/command_line_split.h"
#include "platform/base/paths.h"

namespace {

// Paths of the program are limited as the module-name buffer is.
constexpr std::size_t kMaxModulePath = 520;

}  // namespace

CCommandLine::CCommandLine(bool caseSensitive) : caseSensitive_(caseSensitive) {}

// Folds to lower case only for a case-insensitive parser, both when storing and when looking up,
// so "/Out" then matches "out"; the unsigned char cast keeps tolower defined for bytes above 127.
std::string CCommandLine::Key(std::string_view name) const {
    std::string key(name);
    if (!caseSensitive_) {
        for (char& c : key) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return key;
}

void CCommandLine::Parse(std::string_view text, int firstIndex) {
    Parse(text, firstIndex, platform::GetModuleFileName());
}

void CCommandLine::Parse(std::string_view text, int firstIndex, const std::string& programPath) {
    // Earlier results are cleared, so each Parse replaces the last one rather than adding to it.
    std::lock_guard lock(lock_);
    options_.clear();
    arguments_.clear();
    const std::vector<std::string> argv = platform::SplitCommandLine(text);

    modulePath_ = programPath.substr(0, kMaxModulePath);
    // The path, cut to 520 characters, splits at its last backslash: "C:\app\tool.exe" gives name
    // "tool.exe" and dir "C:\app"; with no backslash the name is the whole path and the dir is
    // empty.
    const auto slash = modulePath_.find_last_of('\\');
    if (slash == std::string::npos) {
        moduleName_ = modulePath_;
        moduleDir_.clear();
    } else {
        moduleName_ = modulePath_.substr(slash + 1);
        moduleDir_ = modulePath_.substr(0, slash);
    }

    // A negative firstIndex counts as 0; each plain argument keeps its index in the split list.
    for (std::size_t i = firstIndex < 0 ? 0 : static_cast<std::size_t>(firstIndex); i < argv.size();
         ++i) {
        const std::string& argument = argv[i];
        if (argument.empty() || prefixes_.find(argument.front()) == std::string::npos) {
            arguments_.push_back({static_cast<int>(i), argument});
            continue;
        }
        Option option;
        option.prefix = argument.front();
        // The search starts after the prefix, so "/out:C:\x=1" gives name "out", separator ':' and
        // value "C:\x=1"; later separators stay in the value.
        const auto separator = argument.find_first_of(separators_, 1);
        if (separator == std::string::npos) {
            option.name = argument.substr(1);
        } else {
            option.name = argument.substr(1, separator - 1);
            option.separator = argument[separator];
            option.value = argument.substr(separator + 1);
        }
        option.name = Key(option.name);
        // A repeated option replaces the earlier one.
        options_[option.name] = std::move(option);
    }
}

bool CCommandLine::GetOptionValue(std::string_view name, std::string& value) const {
    std::lock_guard lock(lock_);
    value.clear();
    const auto it = options_.find(Key(name));
    // "/v" is present without a value, so it returns false; "/out:" returns true with an empty
    // value.
    if (it == options_.end() || it->second.separator == 0) {
        return false;
    }
    value = it->second.value;
    return true;
}

bool CCommandLine::HasOption(std::string_view name) const {
    std::lock_guard lock(lock_);
    return options_.count(Key(name)) != 0;
}

std::string CCommandLine::modulePath() const {
    std::lock_guard lock(lock_);
    return modulePath_;
}

std::string CCommandLine::moduleName() const {
    std::lock_guard lock(lock_);
    return moduleName_;
}

std::string CCommandLine::moduleDir() const {
    std::lock_guard lock(lock_);
    return moduleDir_;
}

std::vector<CCommandLine::Argument> CCommandLine::arguments() const {
    std::lock_guard lock(lock_);
    return arguments_;
}
