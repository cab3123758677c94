/*
 * Checks how numbered placeholders in a message are replaced by parameters, and how integers are
 * written in the user's number format before they become parameters. A template is split into
 * literal and placeholder parts, parameters are set by number, and GetText joins them, following
 * later changes of parameter or template. The integer tests depend on number settings shared by
 * the whole process, so their fixture installs a format for each case and puts the saved one back
 * afterwards.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "core/MessageTemplate.h"
#include "core/UserNumberFormat.h"
#include "platform/bstr.h"
#include "platform/locale.h"

namespace
{

// Both sides of a comparison go through this, so a mismatch is printed as readable text.
std::string U8(const std::u16string& s)
{
    return qz::Utf16ToUtf8(s);
}

struct ExpandCase {
    std::u16string tmpl;
    std::vector<std::pair<int, std::u16string>> params;
    std::u16string shown;
};

TEST(MessageTemplate, ExpansionCases)
{
    // With the leading 1, thirty zeros make a 31-digit number too large for any parameter set
    // here, so only the 7 shows. Thirty-one zeros are placeholder 0, which shows nothing and
    // leaves the next 1 as text. Thirty zeros and a 1 are placeholder 1, followed by a literal 7.
    const std::u16string digits31(31, u'0');
    const ExpandCase cases[] = {
        {u"Extended Graphics State: %1%2%3 is used",
         {{1, u"A"}, {2, u"B"}},
         u"Extended Graphics State: AB is used"},
        {u"Font %1 is invalid: %2",
         {{1, u"Arial"}, {2, u"not embedded"}},
         u"Font Arial is invalid: not embedded"},
        {u"%2: Converting page %1...",
         {{1, u"3"}, {2, u"doc.pdf"}},
         u"doc.pdf: Converting page 3..."},
        // Percent runs.
        {u"100%% done", {}, u"100%% done"}, // no placeholder: shown as written
        {u"100%% of %1", {{1, u"X"}}, u"100% of X"},
        {u"%%%1", {{1, u"X"}}, u"%X"},
        {u"%%%%%1", {{1, u"X"}}, u"%%X"},
        {u"50% of %1", {{1, u"X"}}, u"50 of X"}, // a lone '%' without digits shows nothing
        {u"abc % %1 %", {{1, u"X"}}, u"abc  X "},
        // The zero index and multi-digit numbers.
        {u"%0 and %1", {{1, u"X"}}, u" and X"},
        {u"%00%1", {{1, u"X"}}, u"X"},
        {u"%12", {{1, u"W"}, {12, u"L"}}, u"L"},
        // 31 digits are read at most: the 32nd is literal text.
        {u"%1" + digits31.substr(1) + u"7", {}, u"7"},
        {u"%" + digits31 + u"1%1", {{1, u"X"}}, u"1X"},
        {u"%" + digits31.substr(1) + u"17", {{1, u"X"}}, u"X7"},
        // Placeholders only, all empty or not set: the template itself.
        {u"%1", {}, u"%1"},
        {u"%1", {{1, u""}}, u"%1"},
        {u"%1%2", {{2, u""}}, u"%1%2"},
        // Otherwise a placeholder not set shows nothing.
        {u"<%1>", {}, u"<>"},
        // Parameters numbered 0 or below are dropped.
        {u"[%1]", {{0, u"zero"}, {-1, u"minus"}, {1, u"one"}}, u"[one]"},
    };
    for (const ExpandCase& c : cases) {
        // A new template for each case, so no parameter carries over from the case before.
        MessageTemplate t(c.tmpl);
        for (const auto& [n, text] : c.params)
            t.SetParam(n, text);
        EXPECT_EQ(U8(t.GetText()), U8(c.shown)) << U8(c.tmpl);
    }
}

TEST(MessageTemplate, LargePlaceholderNumberSaturates)
{
    // Beyond 2147483647 counts as 2147483647; setting that parameter stays cheap.
    MessageTemplate t(std::u16string(u"%99999999999 end"));
    // Storage sized by the highest parameter number would need more than two thousand million
    // entries here.
    t.SetParam(INT_MAX, u"big");
    EXPECT_EQ(U8(t.GetText()), "big end");
}

TEST(MessageTemplate, ParseParts)
{
    MessageTemplate t(std::u16string(u"100%% of %1"));
    // The parts can be read without calling GetText first. In "100%% of %1" the first part covers
    // indexes 0 to 3, the second percent sign at index 4 belongs to no part, and the next text
    // starts at 5.
    const auto& parts = t.Parts();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].start, 0);
    EXPECT_EQ(parts[0].length, 4); // "100%"
    // -1 marks a part as literal text; a placeholder part carries its parameter number instead and
    // has length 0.
    EXPECT_EQ(parts[0].placeholder, -1);
    EXPECT_EQ(parts[1].start, 5);
    EXPECT_EQ(parts[1].length, 4); // " of "
    EXPECT_EQ(parts[2].placeholder, 1);
    EXPECT_EQ(parts[2].length, 0);
}

TEST(MessageTemplate, ParameterLifecycle)
{
    MessageTemplate t(std::u16string(u"<%1>"));
    t.SetParam(0, u"x");
    t.SetParam(-1, u"x");
    EXPECT_EQ(U8(t.GetText()), "<>");
    t.SetParam(1, u"a");
    EXPECT_EQ(U8(t.GetText()), "<a>");
    t.SetParam(1, u"b"); // a changed parameter re-expands
    EXPECT_EQ(U8(t.GetText()), "<b>");

    // SetTemplate discards the parameters set before.
    t.SetTemplate(u"(%1)");
    EXPECT_EQ(U8(t.GetText()), "()");

    // A new template without placeholders shows itself, not the last expansion.
    t.SetParam(1, u"c");
    EXPECT_EQ(U8(t.GetText()), "(c)");
    t.SetTemplate(u"No errors");
    EXPECT_EQ(U8(t.GetText()), "No errors");

    // Clear drops the template too, so the text is empty until another is set. Afterwards
    // parameter 1 no longer holds "c" and shows nothing before " of 9".
    t.Clear();
    EXPECT_EQ(U8(t.GetText()), "");
    t.SetTemplate(u"%1 of %2");
    t.SetParam(2, u"9");
    EXPECT_EQ(U8(t.GetText()), " of 9");

    // The cast selects a null character pointer, which counts as an empty template.
    MessageTemplate null(static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(U8(null.GetText()), "");
}

// Saves the number settings before each test and restores them after it. gtest runs TearDown even
// when an assertion in the test body failed, so later tests do not inherit a case's format.
class LocaleDigits : public ::testing::Test
{
protected:
    void SetUp() override { saved_ = qz::UserLocaleNumberInfo(); }
    void TearDown() override
    {
        qz::SetUserLocaleNumberInfo(saved_);
        InitNumberFormat(saved_);
    }
    static void Use(const qz::LocaleNumberInfo& info)
    {
        qz::SetUserLocaleNumberInfo(info);
        // The format is built from the settings read back after storing them, so the stored
        // settings and UserNumberFormat agree.
        InitNumberFormat(qz::UserLocaleNumberInfo());
    }
    qz::LocaleNumberInfo saved_;
};

TEST_F(LocaleDigits, GroupingTextIsPacked)
{
    // The group sizes become decimal digits. A final 0 means that the last group repeats and is
    // dropped, so "3;2;0" gives 32; without it a 0 is appended, so "3" gives 30.
    const std::pair<std::u16string, UINT> cases[] = {
        {u"3;0", 3}, {u"3;2;0", 32}, {u"3", 30}, {u"", 0}, {u"0", 0}, {u"3;3;0", 33},
    };
    for (const auto& [text, packed] : cases) {
        Use({2, 1, 1, u",", u".", text});
        EXPECT_EQ(UserNumberFormat.Grouping, packed) << U8(text);
    }
}

TEST_F(LocaleDigits, IntegersInUserDigits)
{
    struct Case {
        qz::LocaleNumberInfo locale;
        // 64 bits hold both -1234 and 4294967295; the loop narrows the value to the type of the
        // function it calls.
        std::int64_t value;
        bool isUnsigned;
        std::u16string shown;
    } cases[] = {
        {{2, 1, 1, u",", u".", u"3;0"}, -1234, false, u"-1,234"},
        {{2, 1, 1, u",", u".", u"3;0"}, 4294967295LL, true, u"4,294,967,295"},
        {{2, 1, 1, u",", u".", u"3;0"}, 999, false, u"999"},
        {{2, 1, 1, u".", u",", u"3;0"}, 1234567, false, u"1.234.567"},
        {{2, 1, 1, u",", u".", u"3;2;0"}, 123456789, false, u"12,34,56,789"},
        {{2, 1, 1, u",", u".", u"3"}, 1234567, false, u"1234,567"},
        {{2, 0, 1, u",", u".", u"3;0"}, -5, false, u"(5)"},
        // Separators left empty (the locale gave none): the plain digits.
        {{2, 1, 1, u"", u".", u"3;0"}, 1234567, false, u"1234567"},
        {{2, 1, 1, u"", u"", u""}, -42, false, u"-42"},
    };
    for (const Case& c : cases) {
        // Grouping decides where separators fall: "3;2;0" turns 123456789 into 12,34,56,789, while
        // "3" groups once only and turns 1234567 into 1234,567.
        Use(c.locale);
        std::u16string out;
        if (c.isUnsigned)
            FormatLocaleUInt(std::uint32_t(c.value), out);
        else
            FormatLocaleInt(int(c.value), out);
        EXPECT_EQ(U8(out), U8(c.shown)) << c.value;
    }
}

TEST_F(LocaleDigits, TemplateIntegerParameter)
{
    Use({2, 1, 1, u",", u".", u"3;0"});
    MessageTemplate t(std::u16string(u"Errors (%1):"));
    t.SetParamInt(1, 1234);
    EXPECT_EQ(U8(t.GetText()), "Errors (1,234):");
    t.SetParamUInt(1, 4294967295u);
    EXPECT_EQ(U8(t.GetText()), "Errors (4,294,967,295):");
    // An explicit format is used as given, without locale digits.
    t.SetParamInt(1, 255, u"%04X");
    EXPECT_EQ(U8(t.GetText()), "Errors (00FF):");
    // An empty format acts like no format at all: the locale digits are used.
    t.SetParamInt(1, 1234, u"");
    EXPECT_EQ(U8(t.GetText()), "Errors (1,234):");
}

TEST(MessageTemplate, FormatsOtherThanOneIntegerConversionAreRefused)
{
    // Exactly one integer conversion is required. A single one is still refused when its width is
    // as large as in %999d.
    for (const char16_t* f : {u"%s", u"%d %d", u"%n", u"%", u"%999d", u"%f"}) {
        MessageTemplate t(std::u16string(u"%1"));
        try {
            t.SetParamInt(1, 1, f);
            ADD_FAILURE() << "format accepted: " << U8(f);
        } catch (const _com_error& e) {
            EXPECT_EQ(e.Error(), E_INVALIDARG);
        }
    }
    // Doubled percent signs are literal text and do not count as conversions, so this format has
    // just one, %lu.
    EXPECT_EQ(U8(FormatPrintfInteger(u"%% %lu%%", 7)), "% 7%");
}

} // namespace
