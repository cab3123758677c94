// The value rules of the per-font checks and repairs: CIDSet bits, CharSet text, subset tags,
// report names and the order of a font's reasons.
#include <gtest/gtest.h>

#include "fonts/FontRepairs.h"

namespace
{
// Glyphs 0 to 9, of which 5 and 7 are blank and neither is among the used codes 1 and 3, so the
// sets expected below differ by how blank unused glyphs are treated.
CIDSetInput TenGlyphs(bool part1)
{
    CIDSetInput in;
    in.numGlyphs = 10;
    in.usedCodes = {1, 3};
    in.part1 = part1;
    in.isBlank = [](std::uint32_t g) { return g == 5 || g == 7; };
    return in;
}
} // namespace

TEST(CIDSetRules, Part1ClearsUnusedBlankGlyphs)
{
    std::vector<std::uint8_t> set = BuildGlyphCIDSet(TenGlyphs(true));
    // Glyph 0 is the top bit of the first byte, so ten glyphs fill 0xFF 0xC0; taking out 5 (0x04)
    // and 7 (0x01) turns 0xFF into 0xFA.
    EXPECT_EQ(set, (std::vector<std::uint8_t>{0xFA, 0xC0}));
    EXPECT_TRUE(GlyphCIDSetMatches(set, TenGlyphs(true), false));
}

TEST(CIDSetRules, OtherPartsKeepBlankGlyphs)
{
    std::vector<std::uint8_t> set = BuildGlyphCIDSet(TenGlyphs(false));
    EXPECT_EQ(set, (std::vector<std::uint8_t>{0xFF, 0xC0}));
    EXPECT_TRUE(GlyphCIDSetMatches(set, TenGlyphs(false), false));
    // The part 1 set lacks blank glyphs, which other parts want set.
    EXPECT_FALSE(GlyphCIDSetMatches({0xFA, 0xC0}, TenGlyphs(false), false));
}

TEST(CIDSetRules, UsedCodeBeyondTheGlyphsGrowsTheSet)
{
    CIDSetInput in = TenGlyphs(false);
    in.usedCodes.insert(20);
    std::vector<std::uint8_t> set = BuildGlyphCIDSet(in);
    ASSERT_EQ(set.size(), 3u);
    // Ten glyphs need two bytes; code 20 falls in byte 20 / 8 = 2 at bit 0x80 >> 4 = 0x08. Codes
    // 10 to 19 in between stay clear.
    EXPECT_EQ(set, (std::vector<std::uint8_t>{0xFF, 0xC0, 0x08}));
    EXPECT_TRUE(CIDSetBit(set, 20));
    EXPECT_TRUE(GlyphCIDSetMatches(set, in, false));
    // Too short for the used code.
    EXPECT_FALSE(GlyphCIDSetMatches({0xFF, 0xC0}, in, false));
}

TEST(CIDSetRules, PriorBitsOfASharedDescriptorStay)
{
    // A first font set bit 12; the second font of the same descriptor keeps it.
    CIDSetInput in = TenGlyphs(true);
    in.prior = {0x00, 0x08, 0x00};
    std::vector<std::uint8_t> set = BuildGlyphCIDSet(in);
    // Bit 12 is 0x08 of the second byte, hence 0xC0 | 0x08 = 0xC8. The third byte comes from the
    // length of the prior set.
    EXPECT_EQ(set, (std::vector<std::uint8_t>{0xFA, 0xC8, 0x00}));
    EXPECT_TRUE(GlyphCIDSetMatches(set, in, true));
    EXPECT_FALSE(GlyphCIDSetMatches(set, in, false));
}

TEST(CIDSetRules, CIDKeyedPrograms)
{
    std::vector<bool> cids(11, false);
    cids[0] = cids[2] = cids[10] = true;
    std::vector<std::uint8_t> set = BuildCIDKeyedCIDSet(cids);
    // CIDs 0 and 2 give 0x80 | 0x20, CID 10 gives 0x20 of the second byte. Below, {0xA0} loses CID
    // 10 and 0xE0 claims CID 1, which is not there: both fail.
    EXPECT_EQ(set, (std::vector<std::uint8_t>{0xA0, 0x20}));
    EXPECT_TRUE(CIDKeyedCIDSetMatches(set, cids));
    EXPECT_FALSE(CIDKeyedCIDSetMatches({0xA0}, cids));
    EXPECT_FALSE(CIDKeyedCIDSetMatches({0xE0, 0x20}, cids));
}

TEST(CharSetRules, ExpectedNamesAndText)
{
    // Names of the second list follow the first list unless they are empty or already in it. A
    // name repeated within the second list is kept twice, as C shows.
    std::vector<std::string> expected =
        ExpectedCharSetNames({".notdef", "A", "B"}, {"B", "", ".notdef", "C", "C"});
    EXPECT_EQ(expected, (std::vector<std::string>{".notdef", "A", "B", "C", "C"}));
    EXPECT_EQ(CharSetText(expected), "/A/B/C/C");
}

TEST(CharSetRules, Matching)
{
    // Order does not matter, .notdef may be listed or not, and a missing first slash or an empty
    // name is tolerated; a missing or an extra glyph name is not.
    const std::vector<std::string> expected = {".notdef", "A", "B"};
    struct Case {
        const char* charSet;
        bool ok;
    } cases[] = {
        {"/A/B", true},    {"/B/A", true}, {"/A/B/.notdef", true}, {"A/B", true}, {"/A", false},
        {"/A/B/C", false}, {"", false},    {"/A//B", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CharSetMatches(c.charSet, expected), c.ok) << c.charSet;
}

TEST(SubsetTags, TagAndReportName)
{
    EXPECT_EQ(AddSubsetTag(u"ABCDEF+Helvetica"), u"ABCDEF+Helvetica");
    std::u16string a = AddSubsetTag(u"ABCDEFHelvetica");
    // Six letters without a plus are no tag, so a new one of 6 + 1 characters goes before the 15
    // of the name. Its letters are checked by range only.
    ASSERT_EQ(a.size(), 7 + 15u);
    EXPECT_EQ(a.substr(6), u"+ABCDEFHelvetica");
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(a[i] >= u'A' && a[i] <= u'Z');

    EXPECT_EQ(ReportFontName(u"ABCDEF+Helvetica"), u"Helvetica");
    EXPECT_EQ(ReportFontName(u"Times+Bold"), u"Times+Bold");
    EXPECT_EQ(ReportFontName(u"Arial"), u"Arial");
}

TEST(Reasons, FindingOrderAndVariants)
{
    std::vector<std::string> got;
    for (const char* n : FindingReasons(
             kFontFindingWidths | kFontFindingOpenType | kFontFindingTrueTypeEncoding, 1, true))
        got.push_back(n);
    // The order comes from the function, not from the flags: widths is named first above but
    // reported after OpenType.
    EXPECT_EQ(got, (std::vector<std::string>{"pdfa.msg.param.font_used_opentype",
                                             "pdfa.msg.param.font_incomp_width",
                                             "pdfa.msg.param.font_tt_symb_enc_prohibit"}));
    EXPECT_STREQ(FindingReasons(kFontFindingTrueTypeCmap, 2, true).at(0),
                 "pdfa.msg.param.font_tt_symb_more_one_enc_not_enc30");
    EXPECT_STREQ(FindingReasons(kFontFindingTrueTypeDifferences, 1, false).at(0),
                 "pdfa.msg.param.font_tt_nonsymb_has_diff");
    EXPECT_STREQ(FindingReasons(kFontFindingPrivateUse, 2, false).at(0),
                 "pdfa.msg.err.font_map_PUA");
}

TEST(Reasons, FixOrderAndModeTexts)
{
    std::vector<const char*> x =
        FixReasons(kFontFixCIDSetRewritten | kFontFixCharSetRewritten, true);
    ASSERT_EQ(x.size(), 2u);
    // CharSet precedes CIDSet, and a conversion precedes both. The second argument picks the
    // wording: "created" for true, "create" for false.
    EXPECT_STREQ(x[0], "pdfa.msg.param.created_charset");
    EXPECT_STREQ(x[1], "pdfa.msg.param.created_CIDSet");
    x = FixReasons(kFontFixCIDSetRewritten | kFontFixCharSetRewritten | kFontFixConverted, false);
    ASSERT_EQ(x.size(), 3u);
    EXPECT_STREQ(x[0], "pdfa.msg.param.font_was_converted");
    EXPECT_STREQ(x[1], "pdfa.msg.param.font_create_charset");
    EXPECT_STREQ(x[2], "pdfa.msg.param.font_create_CIDSet");
}
