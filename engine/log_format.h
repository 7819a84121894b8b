// Formatting one line of a log from printf-style arguments, narrow or wide (written as UTF-8).
#pragma once

#include <cstdarg>
#include <string>

std::string FormatLogLine(const char* format, va_list args);
std::string FormatWideLogLine(const wchar_t* format, va_list args);
