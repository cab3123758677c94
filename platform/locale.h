// The user's number-format settings and the formatting of a number text with them.
// The settings are read once from the process environment (LC_ALL / LC_NUMERIC / LANG) and
// can be replaced for tests; formatting never consults the C library's global locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/com.h"

namespace qz
{

// The settings in the terms the plug-in reads them (the names of the locale items):
struct LocaleNumberInfo {
    // IDIGITS: fractional digits.  POSIX numeric locales have no such item; 2 stands in.
    UINT digits = 2;
    // INEGNUMBER: 0 "(1.1)", 1 "-1.1", 2 "- 1.1", 3 "1.1-", 4 "1.1 -".  POSIX numbers always
    // carry a leading minus, so the environment gives 1.
    UINT negativeOrder = 1;
    // ILZERO: 1 when a fraction below one shows its leading "0".
    UINT leadingZero = 1;
    std::u16string thousandSep; // STHOUSAND; empty in the "C" locale
    std::u16string decimalSep;  // SDECIMAL
    // SGROUPING as text: group sizes from the decimal point leftwards separated by ';', a
    // final "0" meaning "repeat the last size" ("3;0" groups by three throughout, "3;2;0"
    // three then twos, "3" only the first three).
    std::u16string grouping;

    friend bool operator==(const LocaleNumberInfo&, const LocaleNumberInfo&) = default;
};

// The settings of the locale named localeName ("" = the environment's), or nullopt when the
// C library does not know that locale.
std::optional<LocaleNumberInfo> ReadLocaleNumberInfo(const char* localeName);

// The user's settings: the environment's, read on first use (the "C" locale's when the
// environment names an unknown locale), or what SetUserLocaleNumberInfo put in their place.
LocaleNumberInfo UserLocaleNumberInfo();
// Replaces the user's settings for the rest of the process (tests inject a locale here).
void SetUserLocaleNumberInfo(const LocaleNumberInfo& info);

// A number format record in the host platform's shape.  grouping is the packed form: its
// decimal digits are the group sizes from the decimal point leftwards; a last digit 0 stops
// grouping after the sizes before it, any other last digit repeats.  0 = no grouping.
struct NumberFormat {
    UINT numDigits = 0;
    UINT leadingZero = 1;
    UINT grouping = 0;
    std::u16string decimalSep;
    std::u16string thousandSep;
    UINT negativeOrder = 1;
};

// Formats a plain number text ("-1234", "12.5": optional '-', ASCII digits, optional '.' and
// digits) with format: rounded half away from zero to numDigits fractional digits, grouped,
// with the separators and the negative form.  nullopt when the text is no such number, when
// a separator is empty or a field is out of range (negativeOrder > 4) — the caller then shows
// the plain text.
std::optional<std::u16string> FormatNumberText(std::u16string_view number,
                                               const NumberFormat& format);

} // namespace qz
