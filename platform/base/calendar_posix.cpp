// Calendar conversions over the C library's reentrant forms.
#include "platform/base/calendar.h"

namespace platform {

bool ToLocalTime(std::time_t moment, std::tm& fields) {
    return localtime_r(&moment, &fields) != nullptr;
}

bool ToUtcTime(std::time_t moment, std::tm& fields) {
    return gmtime_r(&moment, &fields) != nullptr;
}

std::time_t FromUtcTime(std::tm& fields) {
    return timegm(&fields);
}

}  // namespace platform
