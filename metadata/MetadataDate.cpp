/*
 * Reads PDF and XMP dates into one structure, writes that structure in either form and compares
 * two of them. Both parsers move a Reader over the text from left to right, count the parts they
 * find in the fields member and reject the whole text if anything is left over or out of range.
 * The formatters rely on that count to write no more precision than was read, and SameDate reduces
 * each date to a number of seconds.
 */
#include "metadata/MetadataDate.h"

#include <cstdio>

namespace
{

// A cursor over text it does not own, so the text must outlive it. Take and Digits move only on
// success, which lets a caller try one form and then another.
class Reader
{
public:
    explicit Reader(std::string_view text) : s_(text) {}
    bool AtEnd() const { return pos_ >= s_.size(); }
    // The end reads as a null character, so the tests built on Peek need no length check of their
    // own.
    char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }
    bool Take(char c)
    {
        if (Peek() != c) return false;
        ++pos_;
        return true;
    }
    bool IsDigit() const { return Peek() >= '0' && Peek() <= '9'; }
    // Exactly n digits as a number, or -1 (nothing taken) when fewer follow.
    int Digits(std::size_t n)
    {
        // Checked before the loop, which indexes the text directly.
        if (pos_ + n > s_.size()) return -1;
        int v = 0;
        for (std::size_t i = pos_; i < pos_ + n; ++i) {
            if (s_[i] < '0' || s_[i] > '9') return -1;
            v = v * 10 + (s_[i] - '0');
        }
        pos_ += n;
        return v;
    }
    std::string DigitRun()
    {
        std::string out;
        while (IsDigit())
            out += s_[pos_++];
        return out;
    }
    void SkipBlanks()
    {
        while (Peek() == ' ' || Peek() == '\t' || Peek() == '\r' || Peek() == '\n')
            ++pos_;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

bool InRange(const MetadataDate& d)
{
    // The year needs no test, as four digits can only give 0 to 9999. The day is held to 31
    // whatever the month.
    return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31 && d.hour >= 0 &&
           d.hour <= 23 && d.minute >= 0 && d.minute <= 59 && d.second >= 0 && d.second <= 59 &&
           d.zoneHour >= 0 && d.zoneHour <= 23 && d.zoneMinute >= 0 && d.zoneMinute <= 59;
}

// An offset after its sign: "hh", then an optional separator (sep, or none) and "mm", then an
// optional trailing apostrophe (PDF only).
bool ReadOffset(Reader& r, MetadataDate& d, char sep, bool pdf)
{
    d.zone = MetadataDate::Zone::Offset;
    d.zoneHour = r.Digits(2);
    if (d.zoneHour < 0) return false;
    // The separator is optional, so "+0100" and "+01:00" both give one hour and zero minutes. A
    // single digit after it fails in Digits.
    const bool separated = r.Take(sep);
    if (r.IsDigit()) {
        d.zoneMinute = r.Digits(2);
        if (d.zoneMinute < 0) return false;
        if (pdf) r.Take('\'');
    } else if (separated && !pdf) {
        return false; // "+01:" lacks its minutes
    }
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long DaysFromCivil(int y, int m, int d)
{
    // January and February count as months of the year before, which puts the leap day at the end
    // of the shifted year.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years or 146097 days. For 1970-01-01 the sum is 4 * 146097 + 135080 = 719468,
    // so the result is 0.
    return era * 146097 + doe - 719468;
}

long long Seconds(const MetadataDate& d)
{
    long long s =
        DaysFromCivil(d.year, d.month, d.day) * 86400 + d.hour * 3600 + d.minute * 60 + d.second;
    // Local time minus its offset is UTC: 12:00 at +01:00 becomes 11:00, and a negative sign adds
    // instead.
    if (d.zone == MetadataDate::Zone::Offset)
        s -= d.zoneSign * (d.zoneHour * 3600 + d.zoneMinute * 60);
    return s;
}

std::string Two(int v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

} // namespace

std::optional<MetadataDate> ParsePdfDate(std::string_view text)
{
    Reader r(text);
    r.SkipBlanks();
    // The prefix is optional as a whole, but a "D" without its colon is refused.
    if (r.Take('D')) {
        if (!r.Take(':')) return std::nullopt;
    }
    MetadataDate d;
    d.year = r.Digits(4);
    if (d.year < 0) return std::nullopt;
    int* parts[] = {&d.month, &d.day, &d.hour, &d.minute, &d.second};
    for (int* part : parts) {
        // The first character that is no digit ends the parts. A lone digit, as in "D:20240",
        // fails in Digits and rejects the text.
        if (!r.IsDigit()) break;
        int v = r.Digits(2);
        if (v < 0) return std::nullopt;
        *part = v;
        // Starts at 1 for the year, so "D:202403" ends with 2 and "D:2024031514" with 4, the first
        // count that has a time.
        ++d.fields;
    }
    if (r.Take('Z') || r.Take('z')) {
        d.zone = MetadataDate::Zone::Utc;
        // "Z00'00'" and "Z00'00" say the same as "Z".
        if (r.IsDigit()) {
            // The comparison with 0 also catches the -1 of a missing second digit.
            if (r.Digits(2) != 0) return std::nullopt;
            r.Take('\'');
            if (r.IsDigit() && r.Digits(2) != 0) return std::nullopt;
            r.Take('\'');
        }
    } else if (r.Peek() == '+' || r.Peek() == '-') {
        d.zoneSign = r.Peek() == '-' ? -1 : 1;
        r.Take(r.Peek());
        if (!ReadOffset(r, d, '\'', true)) return std::nullopt;
    }
    r.SkipBlanks();
    if (!r.AtEnd() || !InRange(d)) return std::nullopt;
    if (!d.HasTime()) d.zone = MetadataDate::Zone::None; // a zone without a time says nothing
    return d;
}

std::optional<MetadataDate> ParseXmpDate(std::string_view text)
{
    Reader r(text);
    r.SkipBlanks();
    MetadataDate d;
    d.year = r.Digits(4);
    if (d.year < 0) return std::nullopt;
    // Nested because a part may appear only after the one before it; a zone is therefore read only
    // behind a time.
    if (r.Take('-')) {
        if ((d.month = r.Digits(2)) < 0) return std::nullopt;
        d.fields = 2;
        if (r.Take('-')) {
            if ((d.day = r.Digits(2)) < 0) return std::nullopt;
            d.fields = 3;
            if (r.Take('T')) {
                // Hour and minute come as a pair, so the count goes from 3 to 5 and is not 4 for
                // an XMP date.
                if ((d.hour = r.Digits(2)) < 0 || !r.Take(':') || (d.minute = r.Digits(2)) < 0)
                    return std::nullopt;
                d.fields = 5;
                if (r.Take(':')) {
                    if ((d.second = r.Digits(2)) < 0) return std::nullopt;
                    d.fields = 6;
                    if (r.Take('.')) {
                        // Kept as text so that leading and trailing zeros survive, as in ".050".
                        d.fraction = r.DigitRun();
                        if (d.fraction.empty()) return std::nullopt;
                    }
                }
                if (r.Take('Z')) {
                    d.zone = MetadataDate::Zone::Utc;
                } else if (r.Peek() == '+' || r.Peek() == '-') {
                    d.zoneSign = r.Peek() == '-' ? -1 : 1;
                    r.Take(r.Peek());
                    if (!ReadOffset(r, d, ':', false)) return std::nullopt;
                }
            }
        }
    }
    r.SkipBlanks();
    if (!r.AtEnd() || !InRange(d)) return std::nullopt;
    return d;
}

std::string FormatPdfDate(const MetadataDate& d)
{
    char year[8];
    std::snprintf(year, sizeof year, "%04d", d.year);
    std::string out = std::string("D:") + year;
    const int parts[] = {d.month, d.day, d.hour, d.minute, d.second};
    // The year is already written, hence the offset of one: 3 fields add month and day, 6 add all
    // five parts.
    for (int i = 0; i + 1 < d.fields && i < 5; ++i)
        out += Two(parts[i]);
    if (!d.HasTime()) return out;
    if (d.zone == MetadataDate::Zone::Utc) out += "Z";
    if (d.zone == MetadataDate::Zone::Offset)
        out += (d.zoneSign < 0 ? "-" : "+") + Two(d.zoneHour) + "'" + Two(d.zoneMinute) + "'";
    return out;
}

std::string FormatXmpDate(const MetadataDate& d)
{
    char year[8];
    std::snprintf(year, sizeof year, "%04d", d.year);
    std::string out = year;
    if (d.fields >= 2) out += "-" + Two(d.month);
    if (d.fields >= 3) out += "-" + Two(d.day);
    if (!d.HasTime()) return out;
    // A PDF date may stop at the hour; its minute is still the default 0, so "D:2024031514Z"
    // becomes "2024-03-15T14:00Z".
    out += "T" + Two(d.hour) + ":" + Two(d.minute);
    if (d.fields >= 6) {
        out += ":" + Two(d.second);
        if (!d.fraction.empty()) out += "." + d.fraction;
    }
    if (d.zone == MetadataDate::Zone::Utc) out += "Z";
    if (d.zone == MetadataDate::Zone::Offset)
        out += (d.zoneSign < 0 ? "-" : "+") + Two(d.zoneHour) + ":" + Two(d.zoneMinute);
    return out;
}

bool SameDate(const MetadataDate& a, const MetadataDate& b)
{
    const bool zonedA = a.zone != MetadataDate::Zone::None;
    const bool zonedB = b.zone != MetadataDate::Zone::None;
    // A date without a zone names no fixed instant, so it cannot be matched with a zoned one.
    if (zonedA != zonedB) return false;
    return Seconds(a) == Seconds(b);
}
