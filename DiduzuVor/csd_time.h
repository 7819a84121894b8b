// Time values of the shared library: seconds since 1970 with their calendar fields, in UTC or
// in the machine's local time.
#pragma once

#include <cstdint>
#include <ctime>

class CsdUtcTime2;

class CsdTime {
public:
    virtual ~CsdTime() = default;

    // Stores the calendar fields and computes the seconds from them; stale marks the fields as
    // to be recomputed from the seconds by the next Refresh.
    virtual void SetFields(const std::tm& fields, bool stale) = 0;
    // Recomputes the fields from the seconds when they are stale, then normalises.
    virtual bool Refresh() = 0;

    std::int64_t Seconds() const { return seconds_; }
    const std::tm& Fields() const { return fields_; }
    bool IsValid() const { return !invalid_; }

    // This time moved back field by field, normalised as UTC: one month back from 31 March is
    // 31 February, which the calendar makes early March.
    CsdUtcTime2 Minus(int seconds, int minutes = 0, int hours = 0, int days = 0, int months = 0);

protected:
    CsdTime();
    explicit CsdTime(std::int64_t seconds);
    CsdTime(const CsdTime&) = default;
    CsdTime& operator=(const CsdTime&) = default;

    // Brings seconds and fields in line; a value of -1 seconds with stale fields becomes
    // 1 January 1900, 00:00:00.
    bool Normalise(bool asUtc);
    bool FieldsFromSeconds(bool asUtc);
    void SecondsFromFields(bool asUtc);

    std::int64_t seconds_ = 0;
    std::tm fields_{};
    bool stale_ = true;
    bool invalid_ = false;
};

class CsdUtcTime2 : public CsdTime {
public:
    // The current time.
    CsdUtcTime2() = default;
    explicit CsdUtcTime2(std::int64_t seconds) : CsdTime(seconds) {}

    void SetFields(const std::tm& fields, bool stale) override;
    bool Refresh() override;
};

// In the machine's own time zone.
class CsdLocalTime : public CsdTime {
public:
    CsdLocalTime() = default;
    explicit CsdLocalTime(std::int64_t seconds) : CsdTime(seconds) {}

    void SetFields(const std::tm& fields, bool stale) override;
    bool Refresh() override;
};
