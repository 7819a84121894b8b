// Formatting one line of a log from printf-style arguments, narrow or wide (written as UTF-8).
#pragma once

#include <cstdarg>
#include <string>

// Declared printf-like so that each caller's format is checked where it is written, as a literal
// or as a printf-like caller's own format; here it is only passed on.
__attribute__((format(printf, 1, 0))) std::string FormatLogLine(const char* format, va_list args);
std::string FormatWideLogLine(const wchar_t* format, va_list args);
