// Time values of the shared library.
#include "DiduzuVor/csd_time.h"

#include <chrono>

#include "platform/base/calendar.h"

// Starts with stale fields, so the first Refresh fills them in from the current second.
CsdTime::CsdTime()
    : seconds_(std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count()) {}

CsdTime::CsdTime(std::int64_t seconds) : seconds_(seconds) {}

// On failure only the invalid mark changes: the old fields and the stale mark stay.
bool CsdTime::FieldsFromSeconds(bool asUtc) {
    const std::time_t t = static_cast<std::time_t>(seconds_);
    std::tm fields{};
    if (!(asUtc ? platform::ToUtcTime(t, fields) : platform::ToLocalTime(t, fields))) {
        invalid_ = true;
        return false;
    }
    fields_ = fields;
    stale_ = false;
    invalid_ = false;
    return true;
}

void CsdTime::SecondsFromFields(bool asUtc) {
    std::tm fields = fields_;
    // The fields may lie outside their ranges; the conversion normalises them as the calendar
    // does and writes the normalised fields back.
    const std::time_t t = asUtc ? platform::FromUtcTime(fields) : std::mktime(&fields);
    // -1 is also the real result for the last second of 1969, so that date in the normalised
    // fields is still accepted.
    if (t == static_cast<std::time_t>(-1) &&
        !(fields.tm_year == 69 && fields.tm_mon == 11 && fields.tm_mday == 31)) {
        invalid_ = true;
        seconds_ = -1;
        return;
    }
    fields_ = fields;
    seconds_ = t;
    invalid_ = false;
}

// Otherwise the seconds are recomputed from the fields, which also normalises any field out of its
// range.
bool CsdTime::Normalise(bool asUtc) {
    if (seconds_ == -1 && stale_) {
        fields_ = std::tm{};
        fields_.tm_mday = 1;
        fields_.tm_year = 0;
        stale_ = false;
        return true;
    }
    SecondsFromFields(asUtc);
    return !invalid_;
}

// Refresh runs first, so stale fields are brought up to date before they are moved back. Each
// field may go negative and the UTC conversion of the result carries it into the larger fields.
CsdUtcTime2 CsdTime::Minus(int seconds, int minutes, int hours, int days, int months) {
    Refresh();
    std::tm fields = fields_;
    fields.tm_sec -= seconds;
    fields.tm_min -= minutes;
    fields.tm_hour -= hours;
    fields.tm_mday -= days;
    fields.tm_mon -= months;
    fields.tm_isdst = 0;
    CsdUtcTime2 result(0);
    result.SetFields(fields, false);
    return result;
}

// The seconds are computed at once; the stale mark given only tells the next Refresh to recompute
// the fields from those seconds.
void CsdUtcTime2::SetFields(const std::tm& fields, bool stale) {
    fields_ = fields;
    stale_ = false;
    SecondsFromFields(true);
    stale_ = stale;
}

// After the fields are read back from the seconds, Normalise turns them into seconds again, so
// both agree.
bool CsdUtcTime2::Refresh() {
    if (stale_ && seconds_ != -1 && !FieldsFromSeconds(true)) {
        return false;
    }
    return Normalise(true);
}

void CsdLocalTime::SetFields(const std::tm& fields, bool stale) {
    fields_ = fields;
    // -1 lets the local conversion decide whether daylight saving time applies to that date.
    fields_.tm_isdst = -1;
    stale_ = false;
    SecondsFromFields(false);
    stale_ = stale;
}

bool CsdLocalTime::Refresh() {
    if (stale_ && seconds_ != -1 && !FieldsFromSeconds(false)) {
        return false;
    }
    return Normalise(false);
}
