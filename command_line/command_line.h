// The command-line parser: options with a prefix, a name and an optional value.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CCommandLine {
public:
    struct Option {
        char prefix = 0;
        std::string name;
        char separator = 0;  // 0 when the name ran to the end of the argument
        std::string value;
    };
    struct Argument {
        int index = 0;
        std::string text;
    };

    explicit CCommandLine(bool caseSensitive);

    // Splits the text and reads every argument from firstIndex on. The program's own path is
    // taken from the process, or given by the caller.
    void Parse(std::string_view text, int firstIndex);
    void Parse(std::string_view text, int firstIndex, const std::string& programPath);

    // The value of an option written with a separator; empty and false otherwise.
    bool GetOptionValue(std::string_view name, std::string& value) const;
    bool HasOption(std::string_view name) const;

    std::string modulePath() const;
    std::string moduleName() const;
    std::string moduleDir() const;
    std::vector<Argument> arguments() const;

private:
    std::string Key(std::string_view name) const;

    mutable std::mutex lock_;
    const bool caseSensitive_;
    const std::string prefixes_ = "/-";
    const std::string separators_ = ":=";
    std::map<std::string, Option> options_;
    std::vector<Argument> arguments_;
    std::string modulePath_;
    std::string moduleName_;
    std::string moduleDir_;
};
