// A date as the Info dictionary ("D:YYYYMMDDHHmmSSOHH'mm'") and the XMP ("YYYY-MM-DDThh:mm:ss
// .s+hh:mm") write it, read from either form and written in either without moving it: the parts
// a text has are kept, the parts it lacks stay absent, and the time zone is kept as it was
// written (UTC, an offset, or none).  Fractions of a second exist only in XMP; the PDF form and
// every comparison cut them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct MetadataDate {
    // How many of year, month, day, hour, minute, second the text gave (1 to 6).
    int fields = 1;
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::string fraction; // the digits after the seconds' decimal point (XMP)
    enum class Zone { None, Utc, Offset } zone = Zone::None;
    int zoneSign = 1, zoneHour = 0, zoneMinute = 0;

    bool HasTime() const { return fields >= 4; }
};

// A PDF date: optional "D:", a four-digit year, then month, day, hour, minute and second of two
// digits each as far as the text goes, then "Z" (optionally followed by "00'00'"), an offset
// ("+01'00'", "+01'00", "+0100", "+01") or nothing; blanks around it are allowed.  None for any
// other text or a part out of range.
std::optional<MetadataDate> ParsePdfDate(std::string_view text);

// An XMP date: "YYYY", "YYYY-MM", "YYYY-MM-DD", or a date with "Thh:mm", "Thh:mm:ss" or
// "Thh:mm:ss.s+" and then "Z", an offset ("+01:00", "+0100", "+01") or nothing.
std::optional<MetadataDate> ParseXmpDate(std::string_view text);

// The PDF form with the date's own parts ("D:YYYYMMDD" for a date without time, no seconds for
// a date without them), then "Z" or "+hh'mm'" when it has a time and a zone.
std::string FormatPdfDate(const MetadataDate& date);
// The XMP form with the date's own parts (an hour without minutes gets ":00" minutes; XMP has no
// hour-only form) and its fraction.
std::string FormatXmpDate(const MetadataDate& date);

// Whether two dates name the same time to the second: parts a text lacks count as their
// smallest value; two zoned dates are compared as instants (so "Z" equals "+00'00'"); a zoned
// date never equals one without a zone.
bool SameDate(const MetadataDate& a, const MetadataDate& b);
