// Calendar conversions over the C runtime's secure forms and _mkgmtime.
#include <time.h>

#include "platform/base/calendar.h"

namespace platform {

bool ToLocalTime(std::time_t moment, std::tm& fields) {
    return localtime_s(&fields, &moment) == 0;
}

bool ToUtcTime(std::time_t moment, std::tm& fields) {
    return gmtime_s(&fields, &moment) == 0;
}

std::time_t FromUtcTime(std::tm& fields) {
    return _mkgmtime(&fields);
}

}  // namespace platform
