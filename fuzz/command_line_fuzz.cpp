// Fuzzes the command-line splitter and parser: any text splits without fault, and quoting the
// arguments again gives a line that splits back into the same arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "command_line/command_line.h"
#include "platform/base/command_line_split.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto arguments = platform::SplitCommandLine(text);
    for (const auto& argument : arguments) {
        if (argument.size() > text.size()) {
            std::abort();
        }
    }
    if (platform::SplitCommandLine(platform::JoinCommandLine(arguments)) != arguments) {
        std::abort();
    }

    CCommandLine parser(false);
    parser.Parse(text, 1, "Z:\\opt\\marnock-setup");
    std::string value;
    for (const char* name : {"silent", "log", "initconfig", "namedconfig", "serverurl",
                             "modulesuffixname", "remove", "com", "noppsearch"}) {
        if (parser.GetOptionValue(name, value) && !parser.HasOption(name)) {
            std::abort();
        }
    }
    return 0;
}
