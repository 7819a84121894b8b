// What the actions and the engine's parts log through: lines of the installation log and the
// failure recorded for the completion report.
#pragma once

#include <initializer_list>
#include <string_view>

class ILogFile {
public:
    virtual ~ILogFile() = default;

    // Records a failure code and the last log lines for the completion report; 0 clears it.
    virtual void ReportFailure(int code) = 0;
    // A line formatted with wide printf rules, written as UTF-8.
    virtual void LogWide(const wchar_t* format, ...) = 0;
    // A line formatted with printf rules; the format is always a literal.
    virtual void Log(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    // A line from the string table, with positional inserts %1 to %3.
    virtual void LogId(int id, std::initializer_list<std::string_view> inserts = {}) = 0;
};
