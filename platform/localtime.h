// The local clock, and OLE automation dates (days since 1899-12-30 00:00 as a double), the
// form in which dates cross the host interfaces.
#pragma once

#include <cstdint>

namespace qz
{

// A calendar time in local time, with the offset of local time from UTC.
struct LocalDateTime {
    int year = 0;
    int month = 0; // 1..12
    int day = 0;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int utcOffsetMinutes = 0; // local time minus UTC (east positive)
    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// Now, in the machine's local time zone (whole seconds).
LocalDateTime CurrentLocalTime();

// The automation date of the calendar time (the offset is not part of it).  Years 100 to 9999.
double ToVariantTime(const LocalDateTime& time);
// The calendar time of an automation date, rounded to the second; the offset is the machine's
// offset at that time.  False for a date outside years 100 to 9999 (time unchanged).
bool FromVariantTime(double date, LocalDateTime* time);

} // namespace qz
