// Calendar fields built and shown the way the time tests read them.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

#include "DiduzuVor/csd_time.h"

namespace testing_support {

// Fills only the six calendar members and leaves the rest zero. tm_year counts from 1900 and
// tm_mon from zero, so month 1 becomes tm_mon 0.
inline std::tm Fields(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return fields;
}

// Undoes the two offsets Fields applies and pads each value with zeros. A four-digit year gives 19
// characters, well inside the 80-byte buffer.
inline std::string Date(const CsdTime& time) {
    char text[80];
    const std::tm& f = time.Fields();
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.tm_year + 1900,
                  f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
    return text;
}

}  // namespace testing_support
