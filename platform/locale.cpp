/*
 * Turns the C library's view of a locale into number settings, and formats number text by a format
 * the caller supplies. ReadLocaleNumberInfo decodes the separators and rewrites the grouping bytes
 * as list text; UserLocaleNumberInfo caches one such result behind a mutex, and
 * SetUserLocaleNumberInfo fills or overwrites that cache. FormatNumberText stands apart from the
 * cache and works from its arguments alone. The two sides spell grouping differently: a final 0
 * means repeat in the list text but stop in the packed number.
 */
#include "platform/locale.h"

#include <langinfo.h>
#include <locale.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <vector>

namespace qz
{
namespace
{

// Decodes text in the locale's own character set (the locale is made current for the
// conversion only; the thread's previous locale is restored).
std::u16string DecodeInLocale(const char* text, locale_t loc)
{
    std::u16string out;
    if (!text) return out;
    // mbrtowc takes its character set from the thread's current locale, so the switch must come
    // before the loop.
    locale_t old = ::uselocale(loc);
    std::mbstate_t st{};
    const char* p = text;
    std::size_t left = std::strlen(text);
    while (left > 0) {
        wchar_t wc = 0;
        std::size_t n = std::mbrtowc(&wc, p, left, &st);
        if (n == 0) break;
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            out.push_back(u'\uFFFD');
            // After a failed conversion the shift state is unspecified, so it is reset and one
            // byte is skipped; a broken or cut-off sequence thus costs replacement characters, not
            // the rest of the text.
            st = {};
            n = 1;
        } else {
            char32_t c = char32_t(wc);
            if (c >= 0x10000 && c <= 0x10FFFF) {
                // Splits into a surrogate pair: U+1F600 leaves 0xF600, which gives 0xD83D and
                // 0xDE00.
                c -= 0x10000;
                out.push_back(char16_t(0xD800 + (c >> 10)));
                out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
            } else if (c < 0x10000) {
                out.push_back(char16_t(c));
            } else {
                out.push_back(u'\uFFFD');
            }
        }
        p += n;
        left -= n;
    }
    ::uselocale(old);
    return out;
}

// The C library's grouping bytes (sizes from the decimal point leftwards; the end of the
// string repeats the last size, CHAR_MAX stops grouping) as the ';' list text.
std::u16string GroupingText(const char* g)
{
    std::vector<int> sizes;
    bool repeat = true;
    for (const char* p = g; p && *p; ++p) {
        int v = static_cast<unsigned char>(*p);
        if (*p == CHAR_MAX || *p < 0 || v == 0) {
            repeat = false;
            break;
        }
        // Capped at 9 because each size is written below as a single digit.
        sizes.push_back(v > 9 ? 9 : v);
    }
    std::u16string out;
    if (sizes.empty()) return out;
    // Equal trailing sizes are redundant only when the last one repeats: bytes 3,3 become "3;0".
    // Without repetition, "3;3" and "3" group differently.
    if (repeat)
        while (sizes.size() > 1 && sizes[sizes.size() - 1] == sizes[sizes.size() - 2])
            sizes.pop_back();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (i) out.push_back(u';');
        out.push_back(char16_t(u'0' + sizes[i]));
    }
    if (repeat) out += u";0";
    return out;
}

std::mutex g_userMutex;
std::optional<LocaleNumberInfo> g_user;

} // namespace

std::optional<LocaleNumberInfo> ReadLocaleNumberInfo(const char* localeName)
{
    // LC_CTYPE gives the character set the separators are written in.
    locale_t loc =
        ::newlocale(LC_NUMERIC_MASK | LC_CTYPE_MASK, localeName ? localeName : "", locale_t(0));
    if (loc == locale_t(0)) return std::nullopt;
    LocaleNumberInfo info;
    // The langinfo strings belong to loc, so they are converted into owned strings before it is
    // freed.
    info.decimalSep = DecodeInLocale(::nl_langinfo_l(RADIXCHAR, loc), loc);
    info.thousandSep = DecodeInLocale(::nl_langinfo_l(THOUSEP, loc), loc);
    info.grouping = GroupingText(::nl_langinfo_l(GROUPING, loc));
    ::freelocale(loc);
    return info;
}

LocaleNumberInfo UserLocaleNumberInfo()
{
    // Held across the first read too, so concurrent first callers share one result;
    // ReadLocaleNumberInfo does not take this mutex itself.
    std::lock_guard<std::mutex> lock(g_userMutex);
    if (!g_user) {
        g_user = ReadLocaleNumberInfo("");
        if (!g_user) g_user = ReadLocaleNumberInfo("C");
        if (!g_user) g_user = LocaleNumberInfo{2, 1, 1, u"", u".", u""};
    }
    return *g_user;
}

void SetUserLocaleNumberInfo(const LocaleNumberInfo& info)
{
    std::lock_guard<std::mutex> lock(g_userMutex);
    g_user = info;
}

// Works on digit strings throughout, so no precision is lost to floating point however long the
// number is. The order matters: rounding may add a digit, which must exist before zeros are
// stripped and groups are cut.
std::optional<std::u16string> FormatNumberText(std::u16string_view number,
                                               const NumberFormat& format)
{
    if (format.decimalSep.empty() || format.thousandSep.empty() || format.negativeOrder > 4)
        return std::nullopt;
    // A generous bound on fractional digits keeps the output proportional to the input.
    if (format.numDigits > 9) return std::nullopt;

    std::size_t i = 0;
    bool negative = false;
    if (i < number.size() && number[i] == u'-') {
        negative = true;
        ++i;
    }
    std::u16string whole, frac;
    while (i < number.size() && number[i] >= u'0' && number[i] <= u'9')
        whole.push_back(number[i++]);
    if (i < number.size() && number[i] == u'.') {
        ++i;
        while (i < number.size() && number[i] >= u'0' && number[i] <= u'9')
            frac.push_back(number[i++]);
    }
    // Leftover characters reject the text, as do "-" and "." alone; ".5" and "5." pass.
    if (i != number.size() || (whole.empty() && frac.empty())) return std::nullopt;

    // Round half away from zero to numDigits fractional digits.
    bool carry = false;
    if (frac.size() > format.numDigits) {
        // Only the first dropped digit decides: "2.345" to two digits sees the 5 and becomes 2.35.
        carry = frac[format.numDigits] >= u'5';
        frac.resize(format.numDigits);
    }
    frac.resize(format.numDigits, u'0');
    // The carry runs through the fraction and then the whole part: "9.96" to one digit turns .9
    // into .0, then 9 into 0, and the insertion below makes it 10.0.
    for (std::size_t k = frac.size(); carry && k-- > 0;) {
        if (frac[k] == u'9') {
            frac[k] = u'0';
        } else {
            ++frac[k];
            carry = false;
        }
    }
    for (std::size_t k = whole.size(); carry && k-- > 0;) {
        if (whole[k] == u'9') {
            whole[k] = u'0';
        } else {
            ++whole[k];
            carry = false;
        }
    }
    if (carry) whole.insert(whole.begin(), u'1');

    std::size_t nz = whole.find_first_not_of(u'0');
    whole = nz == std::u16string::npos ? std::u16string() : whole.substr(nz);
    // A value that rounds to zero loses its sign: "-0.004" to two digits is 0.00.
    if (whole.empty() && frac.find_first_not_of(u'0') == std::u16string::npos) negative = false;
    // With no fractional digits a zero is written even if leadingZero is 0, so the result has at
    // least one digit.
    if (whole.empty() && (format.leadingZero || frac.empty())) whole.assign(1, u'0');

    // Group sizes from the packed grouping, nearest the decimal point first.
    std::vector<unsigned> sizes;
    // Digits come off the low end and are inserted in front, so 32 becomes {3, 2}.
    for (UINT g = format.grouping; g; g /= 10)
        sizes.insert(sizes.begin(), g % 10);
    // A last digit 0 is only a stop mark and is dropped: 30 groups the first three digits and
    // leaves the rest whole.
    bool repeat = !sizes.empty() && sizes.back() != 0;
    if (!repeat && !sizes.empty()) sizes.pop_back();
    std::u16string grouped;
    {
        std::size_t end = whole.size();
        std::size_t s = 0;
        std::vector<std::u16string_view> groups;
        std::u16string_view w(whole);
        while (end > 0) {
            unsigned size = 0;
            if (s < sizes.size())
                size = sizes[s++];
            else if (repeat && !sizes.empty())
                size = sizes.back();
            // Size 0 means no further grouping. With grouping 32, "1234567" yields 567, then 34,
            // then the remaining 12, joined as 12,34,567 if the separator is a comma.
            if (size == 0 || size >= end) {
                groups.push_back(w.substr(0, end));
                break;
            }
            groups.push_back(w.substr(end - size, size));
            end -= size;
        }
        // Groups were collected from the right, so they are joined backwards, with no separator
        // after the last.
        for (std::size_t k = groups.size(); k-- > 0;) {
            grouped += groups[k];
            if (k) grouped += format.thousandSep;
        }
    }

    std::u16string n = grouped;
    if (format.numDigits > 0) n += format.decimalSep + frac;
    if (!negative) return n;
    switch (format.negativeOrder) {
    case 0:
        return u"(" + n + u")";
    case 1:
        return u"-" + n;
    case 2:
        return u"- " + n;
    case 3:
        return n + u"-";
    default:
        return n + u" -";
    }
}

} // namespace qz
