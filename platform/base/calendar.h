// Calendar fields of a moment and back, in the machine's time zone or in UTC: the conversions
// each system offers under its own names.
#pragma once

#include <ctime>

namespace platform {

// The fields of a moment; false when the moment has none (out of the calendar's range).
bool ToLocalTime(std::time_t moment, std::tm& fields);
bool ToUtcTime(std::time_t moment, std::tm& fields);

// The moment of UTC fields, which may lie outside their ranges: they are normalised as the
// calendar does and written back. -1 when there is none (and also for the last second of 1969).
std::time_t FromUtcTime(std::tm& fields);

}  // namespace platform
