/*
 * Converts between calendar fields, day counts and automation dates, and reads the local clock.
 * Both directions pass through a day number relative to 1970-01-01, shifted by kVariantEpoch; the
 * time of day travels separately as a fraction. The C library is asked only for the current time
 * and for UTC offsets, so the date arithmetic itself does not depend on the time zone.
 */
#include "platform/localtime.h"

#include <cmath>
#include <ctime>

namespace qz
{

namespace
{

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    // January and February count as the end of the previous year, which puts the leap day last in
    // the year.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe within 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long long)doe - 719468;
}

// Inverse of DaysFromCivil, using the same March-based year and 400-year eras of 146097 days.
void CivilFromDays(long long z, int* y, int* m, int* d)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = (long long)yoe + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = int(doy - (153 * mp + 2) / 5 + 1);
    *m = int(mp < 10 ? mp + 3 : mp - 9);
    *y = int(yy + (*m <= 2));
}

// 1899-12-30, day 0 of automation dates, counted from 1970-01-01.
const long long kVariantEpoch = DaysFromCivil(1899, 12, 30);

int OffsetMinutesAt(std::time_t t)
{
    std::tm local{};
    if (!localtime_r(&t, &local)) return 0;
    return int(local.tm_gmtoff / 60);
}

} // namespace

LocalDateTime CurrentLocalTime()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    LocalDateTime out;
    // On failure the result keeps its zero fields, so month and day are 0.
    if (!localtime_r(&now, &local)) return out;
    out.year = local.tm_year + 1900;
    out.month = local.tm_mon + 1;
    out.day = local.tm_mday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
    out.second = local.tm_sec > 59 ? 59 : local.tm_sec; // a leap second reads as :59
    out.utcOffsetMinutes = int(local.tm_gmtoff / 60);
    return out;
}

double ToVariantTime(const LocalDateTime& t)
{
    // For 1899-12-29 06:00 days is -1 and the fraction 0.25, which gives -1.25, not -0.75.
    const long long days =
        DaysFromCivil(t.year, unsigned(t.month), unsigned(t.day)) - kVariantEpoch;
    const double fraction = (t.hour * 3600.0 + t.minute * 60.0 + t.second) / 86400.0;
    // Automation dates before day 0 count the time of day away from zero.
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

bool FromVariantTime(double date, LocalDateTime* time)
{
    if (!time || !std::isfinite(date)) return false;
    double whole = std::trunc(date);
    // The absolute value undoes that sign rule: -1.25 splits into day -1 and 0.25, or 06:00.
    double fraction = std::fabs(date - whole);
    long long seconds = std::llround(fraction * 86400.0);
    long long days = (long long)whole;
    if (seconds >= 86400) {
        seconds -= 86400;
        days += date >= 0 ? 1 : -1;
    }
    int y = 0, m = 0, d = 0;
    CivilFromDays(days + kVariantEpoch, &y, &m, &d);
    // Checked before *time is assigned, so the caller's value survives a rejected date.
    if (y < 100 || y > 9999) return false;
    LocalDateTime out;
    out.year = y;
    out.month = m;
    out.day = d;
    out.hour = int(seconds / 3600);
    out.minute = int(seconds / 60 % 60);
    out.second = int(seconds % 60);
    const std::time_t approx = std::time_t((days + kVariantEpoch) * 86400 + seconds);
    out.utcOffsetMinutes = OffsetMinutesAt(approx);
    *time = out;
    return true;
}

} // namespace qz
