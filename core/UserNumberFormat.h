// Integers in the user's locale digits (thousands grouping and separators), for message texts,
// status texts and dialog captions.  The user's number format is read once when the module is
// loaded; later changes of the user's settings are not seen.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com.h"

namespace qz
{
struct LocaleNumberInfo;
}

// The module-wide number format record.  The separators hold at most 9 characters each
// (10 with the terminator), as the locale items are read.
struct UserNumberFormatRecord {
    char16_t decimalSep[10] = {};
    char16_t thousandSep[10] = {};
    UINT NumDigits = 0;
    UINT LeadingZero = 0;
    // Packed group sizes: '3;0' gives 3, '3;2;0' 32 and '3' 30.
    UINT Grouping = 0;
    UINT NegativeOrder = 0;
};

// The record, filled while the module is loaded from the user's locale settings.
extern UserNumberFormatRecord UserNumberFormat;

// Clears UserNumberFormat and fills it from locale.  Run at load for the user's settings
// (qz::UserLocaleNumberInfo()); tests run it again after injecting settings.
void InitNumberFormat(const qz::LocaleNumberInfo& locale);

// Writes value, printed with format (one printf integer conversion: d, i, u, x, X or o with
// optional flags, width, precision and length; "%%" for a percent sign), in the user's locale
// digits into out and returns it; the plain printed text when the locale formatting fails.
// A format that is not of that kind raises _com_error(E_INVALIDARG) instead of being handed
// to printf.
std::u16string& FormatLocaleNumber(std::int64_t value, std::u16string& out, const char16_t* format);
// FormatLocaleNumber with "%d" and "%lu".
std::u16string& FormatLocaleInt(int value, std::u16string& out);
std::u16string& FormatLocaleUInt(std::uint32_t value, std::u16string& out);

// value printed with a printf-style integer format of the kind FormatLocaleNumber takes;
// raises _com_error(E_INVALIDARG) for any other format.  value is read as unsigned for the
// conversions u, x, X and o.
std::u16string FormatPrintfInteger(const char16_t* format, std::int64_t value);
