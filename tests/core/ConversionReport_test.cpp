/*
 * Checks how a conversion report groups findings, counts them by severity and fills in message
 * texts, always with a null application. Findings go in through AddMessage or
 * AddMessageAtLocations and are read back through GetEntries, which maps a message id to its list
 * of entries, and through GetCounts. The two views differ: equal findings share one entry, while
 * the counters for fixes, warnings and errors rise once per location. The tests share no state,
 * since each builds its own report or parameter set.
 */
#include <gtest/gtest.h>

#include "core/ConversionReport.h"
#include "platform/bstr.h"

namespace
{

// Parameter 1 is always the font. Parameter 2 holds id and text together when reasonId is nonzero,
// the text alone when only that is given, and is left out otherwise, so FontParams(u"A") has a
// single parameter.
ReportParams FontParams(const std::u16string& font, int reasonId = 0,
                        const std::u16string& reasonText = {})
{
    ReportParams p;
    SetReportParamText(p, 1, font);
    if (reasonId)
        SetReportParam(p, 2, ReportParam{reasonId, reasonText});
    else if (!reasonText.empty())
        SetReportParamText(p, 2, reasonText);
    return p;
}

// The counts start at -1 so that one GetCounts failed to write could not pass for an expected 0.
struct Counts {
    int fixes = -1, warnings = -1, errors = -1;
};
Counts CountsOf(const ConversionReport& r)
{
    Counts c;
    r.GetCounts(&c.fixes, &c.warnings, &c.errors);
    return c;
}

TEST(ConversionReport, EqualFindingsMergeWithTheirLocationsAndAreCounted)
{
    ConversionReport r(nullptr);
    const ATOM32 id = 40;
    // Page 3 comes twice to show that locations are neither sorted nor made unique: three calls
    // give one entry, {3, 5, 3} and an error count of 3.
    for (int page : {3, 5, 3})
        r.AddMessage(id, FontParams(u"Arial"), kSeverityError, kObjectResource, page);

    ASSERT_EQ(r.GetEntries().size(), 1u);
    const auto& list = r.GetEntries().at(id);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].locations, (std::vector<std::int32_t>{3, 5, 3}));
    EXPECT_EQ(list[0].severity, kSeverityError);
    EXPECT_EQ(list[0].objectKind, kObjectResource);
    EXPECT_TRUE(list[0].text.empty()); // no application: no text
    Counts c = CountsOf(r);
    EXPECT_EQ(c.errors, 3);
    EXPECT_EQ(c.warnings, 0);
    EXPECT_EQ(c.fixes, 0);
}

TEST(ConversionReport, WhatKeepsFindingsApart)
{
    ConversionReport r(nullptr);
    const ATOM32 id = 7;
    // Severity, object kind and parameters each keep an entry of its own.
    r.AddMessage(id, FontParams(u"A"), kSeverityWarning, kObjectResource, 1);
    r.AddMessage(id, FontParams(u"A"), kSeverityFix, kObjectResource, 1);
    r.AddMessage(id, FontParams(u"A"), kSeverityFix, kObjectElement, 1);
    r.AddMessage(id, FontParams(u"B"), kSeverityFix, kObjectElement, 1);
    // The same identifier in parameter 2 with different literal texts: not equal.
    r.AddMessage(id, FontParams(u"A", 99, u"one"), kSeverityFix, kObjectElement, 2);
    r.AddMessage(id, FontParams(u"A", 99, u"two"), kSeverityFix, kObjectElement, 2);
    // The same again merges into its first equal entry.
    r.AddMessage(id, FontParams(u"A"), kSeverityWarning, kObjectResource, 4);

    const auto& list = r.GetEntries().at(id);
    // Seven calls give six entries, because the last call joins list[0].
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0].locations, (std::vector<std::int32_t>{1, 4}));
    EXPECT_EQ(list[1].severity, kSeverityFix);
    EXPECT_EQ(list[2].objectKind, kObjectElement);
    EXPECT_EQ(list[3].parameters.at(1).text, u"B");
    EXPECT_EQ(list[4].parameters.at(2).text, u"one");
    EXPECT_EQ(list[5].parameters.at(2).text, u"two");
    Counts c = CountsOf(r);
    EXPECT_EQ(c.warnings, 2);
    // Counted per call, not per entry: the five calls between the first and the last are fixes.
    EXPECT_EQ(c.fixes, 5);
    EXPECT_EQ(c.errors, 0);
}

TEST(ConversionReport, LocationListsUnknownSeverityAndKeyOrder)
{
    ConversionReport r(nullptr);
    // An empty list counts nothing but still makes an entry without locations...
    r.AddMessageAtLocations(300, {}, kSeverityFix, kObjectResource, {});
    ASSERT_EQ(r.GetEntries().at(300).size(), 1u);
    EXPECT_TRUE(r.GetEntries().at(300)[0].locations.empty());
    EXPECT_EQ(CountsOf(r).fixes, 0);
    // ...and nothing when an equal entry exists.
    r.AddMessageAtLocations(300, {}, kSeverityFix, kObjectResource, {});
    EXPECT_EQ(r.GetEntries().at(300).size(), 1u);
    // A list counts one finding per location, appended in order.
    r.AddMessageAtLocations(300, {}, kSeverityFix, kObjectResource, {4, -1, 4});
    EXPECT_EQ(r.GetEntries().at(300)[0].locations, (std::vector<std::int32_t>{4, -1, 4}));
    EXPECT_EQ(CountsOf(r).fixes, 3);

    // Severity 5 is stored but counted nowhere.
    r.AddMessage(12, {}, static_cast<ReportSeverity>(5), kObjectDocument, -1);
    EXPECT_EQ(r.GetEntries().at(12)[0].severity, 5);
    Counts c = CountsOf(r);
    // The sum is still the three fixes from {4, -1, 4}.
    EXPECT_EQ(c.fixes + c.warnings + c.errors, 3);

    // Keys ascend by numeric value, not by recording order.
    std::vector<ATOM32> keys;
    for (const auto& [k, v] : r.GetEntries())
        keys.push_back(k);
    // Id 300 was recorded first, so recording order would give {300, 12}.
    EXPECT_EQ(keys, (std::vector<ATOM32>{12, 300}));
}

TEST(ConversionReport, ParametersReplaceWhole)
{
    ReportParams p;
    SetReportParamText(p, 2, u"text");
    SetReportParamId(p, 2, 17);
    // Setting the id drops the earlier text, and setting a text below resets the id to 0.
    EXPECT_EQ(p.at(2), (ReportParam{17, u""}));
    SetReportParam(p, -3, ReportParam{0, u"odd"});
    // A negative index is accepted and sorts before 2.
    EXPECT_EQ(p.begin()->first, -3);
    SetReportParamText(p, 2, u"again");
    EXPECT_EQ(p.at(2), (ReportParam{0, u"again"}));
}

TEST(ConversionReport, FormatWithoutApplicationUsesLiteralTexts)
{
    ConversionReport r(nullptr);
    ReportParams p = FontParams(u"Arial", 99, u"literal");
    // Parameter 2 also carries id 99, but without an application its literal text is what replaces
    // %2.
    EXPECT_EQ(qz::Utf16ToUtf8(r.FormatMessageText(u"Font %1 is invalid: %2", p)),
              "Font Arial is invalid: literal");
    EXPECT_TRUE(CreateConversionReport(nullptr)->GetEntries().empty());
}

} // namespace
