/*
 * Checks how numbers are turned into text and where the settings for that come from. The first
 * test feeds fixed formats to the formatter, so its results do not depend on the machine; the next
 * ones read named system locales. The last replaces the user's settings and puts them back,
 * because they outlive the test.
 */
#include <gtest/gtest.h>

#include "platform/bstr.h"
#include "platform/locale.h"

namespace
{

// The defaults describe the plain English form with no decimals, so a case names only what it
// varies.
qz::NumberFormat Fmt(UINT grouping, std::u16string thousand = u",", UINT negOrder = 1,
                     UINT digits = 0, std::u16string dec = u".")
{
    qz::NumberFormat f;
    f.numDigits = digits;
    f.grouping = grouping;
    f.thousandSep = std::move(thousand);
    f.decimalSep = std::move(dec);
    f.negativeOrder = negOrder;
    return f;
}

TEST(Locale, FormatNumberTextCases)
{
    // Grouping digits are read left to right from the decimal point. The last size repeats, so 32
    // cuts 123456789 into 789, 56, 34 and 12, while a closing 0 stops it, so 30 leaves 1234 whole.
    // Rounding carries, as 9.996 to 10.00 shows, and a value that rounds to zero loses its minus
    // sign. Bad digits, an empty separator or an unknown negative order give no result.
    struct Case {
        const char16_t* in;
        qz::NumberFormat fmt;
        std::optional<std::u16string> out;
    } cases[] = {
        {u"1234", Fmt(3), u"1,234"},
        {u"-1234", Fmt(3), u"-1,234"},
        {u"4294967295", Fmt(3), u"4,294,967,295"},
        {u"123", Fmt(3), u"123"},
        {u"0", Fmt(3), u"0"},
        {u"1234567", Fmt(30), u"1234,567"},       // first group only
        {u"123456789", Fmt(32), u"12,34,56,789"}, // three, then twos
        {u"1234567", Fmt(0), u"1234567"},         // no grouping
        {u"1234567", Fmt(3, u"\u202F"), u"1\u202F234\u202F567"},
        {u"-5", Fmt(3, u",", 0), u"(5)"},
        {u"-5", Fmt(3, u",", 2), u"- 5"},
        {u"-5", Fmt(3, u",", 3), u"5-"},
        {u"-5", Fmt(3, u",", 4), u"5 -"},
        {u"1234.565", Fmt(3, u".", 1, 2, u","), u"1.234,57"},
        {u"9.996", Fmt(3, u",", 1, 2), u"10.00"},
        {u"-0.001", Fmt(3, u",", 1, 2), u"0.00"},
        {u"12a", Fmt(3), std::nullopt},
        {u"", Fmt(3), std::nullopt},
        {u"1234", Fmt(3, u""), std::nullopt}, // no separator: caller shows digits
        {u"1234", Fmt(3, u",", 7), std::nullopt},
    };
    for (const Case& c : cases) {
        auto r = qz::FormatNumberText(c.in, c.fmt);
        std::string label = qz::Utf16ToUtf8(c.in);
        EXPECT_EQ(r.has_value(), c.out.has_value()) << label;
        // Both must hold a value before they are dereferenced; a mismatch has already been
        // reported above.
        if (r && c.out) {
            EXPECT_EQ(qz::Utf16ToUtf8(*r), qz::Utf16ToUtf8(*c.out)) << label;
        }
    }
}

TEST(Locale, CLocaleHasNoThousandsSeparator)
{
    auto c = qz::ReadLocaleNumberInfo("C");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->decimalSep, u".");
    EXPECT_EQ(c->thousandSep, u"");
    EXPECT_EQ(c->grouping, u"");
    // An unknown locale name gives no value and does not fall back to another locale.
    EXPECT_FALSE(qz::ReadLocaleNumberInfo("xx_NOWHERE.UTF-8"));
}

// The locales scripts/install-deps generates: one with ASCII separators, and one whose
// thousands separator is a multi-byte character (U+202F NARROW NO-BREAK SPACE).
TEST(Locale, InstalledLocalesAreReadInTheirCharacterSet)
{
    struct Case {
        const char* name;
        std::u16string decimal, thousand, grouping;
    } cases[] = {
        {"en_US.UTF-8", u".", u",", u"3;0"},
        {"fr_FR.UTF-8", u",", u"\u202F", u"3;0"},
    };
    for (const Case& c : cases) {
        auto info = qz::ReadLocaleNumberInfo(c.name);
        // A missing locale fails the test instead of skipping it.
        ASSERT_TRUE(info) << c.name << " is not installed: scripts/install-deps generates it";
        EXPECT_EQ(qz::Utf16ToUtf8(info->decimalSep), qz::Utf16ToUtf8(c.decimal)) << c.name;
        EXPECT_EQ(qz::Utf16ToUtf8(info->thousandSep), qz::Utf16ToUtf8(c.thousand)) << c.name;
        EXPECT_EQ(qz::Utf16ToUtf8(info->grouping), qz::Utf16ToUtf8(c.grouping)) << c.name;
        // Order 1 puts the minus sign directly before the digits, as in "-5".
        EXPECT_EQ(info->negativeOrder, 1u) << c.name;
    }
}

TEST(Locale, InjectedUserSettingsAreKept)
{
    // Kept so that tests run later in this process see the settings they would have seen without
    // this one.
    qz::LocaleNumberInfo saved = qz::UserLocaleNumberInfo();
    qz::LocaleNumberInfo de{2, 1, 1, u".", u",", u"3;0"};
    qz::SetUserLocaleNumberInfo(de);
    EXPECT_EQ(qz::UserLocaleNumberInfo(), de);
    qz::SetUserLocaleNumberInfo(saved);
    EXPECT_EQ(qz::UserLocaleNumberInfo(), saved);
}

} // namespace
