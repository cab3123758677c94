/*
 * Formats integers as text in the user's locale conventions. The locale settings are copied into
 * one global record while the module loads. A formatting call first prints the value through a
 * checked printf-style format, then hands that text and the record's separators, grouping and sign
 * order to qz::FormatNumberText.
 */
#include "core/UserNumberFormat.h"

#include <cstdio>
#include <string>

#include "platform/bstr.h"
#include "platform/locale.h"

UserNumberFormatRecord UserNumberFormat;

namespace
{

// Copies at most 9 UTF-16 units (never half a surrogate pair) and the terminator.
void CopySeparator(char16_t (&to)[10], const std::u16string& from)
{
    std::size_t n = from.size() < 9 ? from.size() : 9;
    // Unit 8 is the last one that fits; when it is a high surrogate, its partner at 9 would be cut
    // off, so both are dropped.
    if (n == 9 && from.size() > 9 && from[8] >= 0xD800 && from[8] <= 0xDBFF) n = 8;
    for (std::size_t i = 0; i < 10; ++i)
        to[i] = i < n ? from[i] : u'\0';
}

// Filled while the module is loaded.
[[maybe_unused]] const bool g_numberFormatLoaded = [] {
    // The record is defined above this constant, and objects of one source file are initialised in
    // order of definition, so it exists before it is filled.
    InitNumberFormat(qz::UserLocaleNumberInfo());
    return true;
}();

} // namespace

void InitNumberFormat(const qz::LocaleNumberInfo& locale)
{
    UserNumberFormat = UserNumberFormatRecord{};
    UserNumberFormat.NumDigits = locale.digits;
    UserNumberFormat.NegativeOrder = locale.negativeOrder;
    UserNumberFormat.LeadingZero = locale.leadingZero;
    CopySeparator(UserNumberFormat.thousandSep, locale.thousandSep);
    CopySeparator(UserNumberFormat.decimalSep, locale.decimalSep);
    // The grouping text is read as the host platform reads it (at most 100 characters):
    // digits 1-9 accumulate, '0' and ';' add nothing, and a last character other than '0'
    // multiplies once more by ten.  Past nine digits the packed value would overflow; later
    // digits are ignored.
    std::u16string g = locale.grouping.substr(0, 99);
    UINT grouping = 0;
    int digits = 0;
    for (char16_t c : g) {
        if (c >= u'1' && c <= u'9' && digits < 9) {
            grouping = grouping * 10 + UINT(c - u'0');
            ++digits;
        }
    }
    // "3;0" gives 3, "3" gives 30, "3;2;0" gives 32 and "3;2" gives 320. Empty text gives 0. Nine
    // digits times ten could exceed 32 bits, hence the digit test.
    if (!g.empty() && g.back() != u'0' && digits < 9) grouping *= 10;
    UserNumberFormat.Grouping = grouping;
}

std::u16string FormatPrintfInteger(const char16_t* format, std::int64_t value)
{
    if (!format) _com_issue_error(E_INVALIDARG);
    std::u16string_view f(format);
    std::u16string out;
    bool converted = false;
    for (std::size_t i = 0; i < f.size();) {
        if (f[i] != u'%') {
            out.push_back(f[i++]);
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == u'%') {
            out.push_back(u'%');
            i += 2;
            continue;
        }
        // There is only one value to print, so a second conversion would have no argument. "%%"
        // was handled above and does not count.
        if (converted) _com_issue_error(E_INVALIDARG, u"more than one conversion in a format");
        // %[flags][width][.precision][length]conversion, widths bounded to keep output small.
        std::string spec = "%";
        std::size_t j = i + 1;
        while (j < f.size() &&
               std::u16string_view(u"-+ #0").find(f[j]) != std::u16string_view::npos)
            spec.push_back(char(f[j++]));
        std::size_t digitsStart = j;
        while (j < f.size() && f[j] >= u'0' && f[j] <= u'9')
            spec.push_back(char(f[j++]));
        // Width and precision stay at 99 or less, so the result fits in buf. A '*' is not taken as
        // a width; it ends up as the conversion character and is refused.
        if (j - digitsStart > 2) _com_issue_error(E_INVALIDARG, u"format width too large");
        if (j < f.size() && f[j] == u'.') {
            spec.push_back(char(f[j++]));
            std::size_t p = j;
            while (j < f.size() && f[j] >= u'0' && f[j] <= u'9')
                spec.push_back(char(f[j++]));
            if (j - p > 2) _com_issue_error(E_INVALIDARG, u"format precision too large");
        }
        // The prefix is dropped and "ll" added below, so "%lu" becomes "%llu" and "%I64d" becomes
        // "%lld", matching the argument type passed.
        while (j < f.size() && (f[j] == u'l' || f[j] == u'h' || f[j] == u'I' || f[j] == u'6' ||
                                f[j] == u'4' || f[j] == u'z' || f[j] == u'j'))
            ++j; // the value is always printed as a 64-bit integer
        if (j >= f.size()) _com_issue_error(E_INVALIDARG, u"incomplete format");
        char16_t conv = f[j++];
        char buf[256];
        switch (conv) {
        case u'd':
        case u'i':
            spec += "lld";
            std::snprintf(buf, sizeof buf, spec.c_str(), static_cast<long long>(value));
            break;
        case u'u':
        case u'x':
        case u'X':
        case u'o':
            spec += "ll";
            spec.push_back(char(conv));
            // A negative value prints as its 64-bit two's complement: -1 with "%x" gives sixteen f
            // digits, even if the format said "%hx".
            std::snprintf(buf, sizeof buf, spec.c_str(), static_cast<unsigned long long>(value));
            break;
        default:
            _com_issue_error(E_INVALIDARG, u"format is not an integer conversion");
        }
        for (const char* p = buf; *p; ++p)
            out.push_back(char16_t(static_cast<unsigned char>(*p)));
        converted = true;
        i = j;
    }
    return out;
}

std::u16string& FormatLocaleNumber(std::int64_t value, std::u16string& out, const char16_t* format)
{
    std::u16string s = FormatPrintfInteger(format, value);
    qz::NumberFormat fmt;
    fmt.numDigits = 0; // integers: no fractional digits
    fmt.leadingZero = UserNumberFormat.LeadingZero;
    fmt.grouping = UserNumberFormat.Grouping;
    fmt.decimalSep = UserNumberFormat.decimalSep;
    fmt.thousandSep = UserNumberFormat.thousandSep;
    fmt.negativeOrder = UserNumberFormat.NegativeOrder;
    std::optional<std::u16string> r = qz::FormatNumberText(s, fmt);
    // Without a result from the locale formatter, the plain printf text is returned.
    out = r ? std::move(*r) : std::move(s);
    return out;
}

std::u16string& FormatLocaleInt(int value, std::u16string& out)
{
    return FormatLocaleNumber(value, out, u"%d");
}

std::u16string& FormatLocaleUInt(std::uint32_t value, std::u16string& out)
{
    // The value widens to 64 bits without a sign, so 4294967295 stays positive.
    return FormatLocaleNumber(value, out, u"%lu");
}
