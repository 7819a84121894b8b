// Splitting a Windows command line into arguments, and building one from arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a command line with the Windows quoting rules: backslashes count only in front of a
// double quote, an even run of them lets the quote toggle quoting, an odd run makes it literal,
// and inside quotes a doubled quote gives one literal quote and ends the quoting.
std::vector<std::string> SplitCommandLine(std::string_view text);

// Quotes one argument so that SplitCommandLine gives it back unchanged.
std::string QuoteArgument(std::string_view argument);

// Joins arguments into one command line that SplitCommandLine splits back into them.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

// The process's own command line, as Windows would hand it to the program.
std::string GetCommandLine();

}  // namespace platform
