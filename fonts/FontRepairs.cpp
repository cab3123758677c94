/*
 * Works out and checks CIDSet bits and CharSet names, adds and strips subset tags, and turns bit
 * masks into message names. Nothing is kept between calls. Building and checking go in pairs over
 * shared rules: BuildGlyphCIDSet and GlyphCIDSetMatches both use ClearedInPart1 and the used
 * codes, and the list from ExpectedCharSetNames suits both CharSetText and CharSetMatches.
 * Changing one side of a pair alone would make a freshly written entry fail its own check.
 */
#include "fonts/FontRepairs.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace
{
void SetBit(std::vector<std::uint8_t>& set, std::size_t i, bool on)
{
    // Bit 0 is the top bit of byte 0, so index 10 falls in byte 1 with mask 0x20. The range is not
    // checked here: i / 8 must lie within the set.
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (i % 8));
    if (on)
        set[i / 8] |= mask;
    else
        set[i / 8] &= static_cast<std::uint8_t>(~mask);
}

bool IsUsed(const CIDSetInput& in, std::size_t i)
{
    // Codes are 16 bits wide. Without the limit, index 65536 would be cut to 0 and answered as if
    // it were code 0.
    return i <= 0xFFFF && in.usedCodes.count(static_cast<std::uint16_t>(i)) != 0;
}

// Glyphs an honest part 1 CIDSet leaves clear: unused blank glyphs other than glyph 0.
bool ClearedInPart1(const CIDSetInput& in, std::size_t i)
{
    // With no isBlank function nothing counts as blank; calling an empty std::function would
    // throw. It comes last, so an outline is looked up only for unused glyphs in part 1.
    return in.part1 && i != 0 && !IsUsed(in, i) && in.isBlank &&
           in.isBlank(static_cast<std::uint32_t>(i));
}
} // namespace

bool CIDSetBit(const std::vector<std::uint8_t>& set, std::size_t i)
{
    // An index past the end reads as clear, so an empty prior set needs no special case.
    return i / 8 < set.size() && (set[i / 8] & (0x80u >> (i % 8))) != 0;
}

std::vector<std::uint8_t> BuildGlyphCIDSet(const CIDSetInput& in)
{
    // With 10 glyphs, used codes 3 and 20 and no prior set, g becomes 21 and the set takes 3
    // bytes. Bits 0 to 9 stay set, 10 to 23 are cleared and 20 is set again, which gives FF C0 08.
    const std::size_t n = in.numGlyphs;
    std::size_t g = n;
    if (!in.usedCodes.empty())
        g = std::max<std::size_t>(g, std::size_t(*in.usedCodes.rbegin()) + 1);
    std::vector<std::uint8_t> set(std::max((g + 7) / 8, in.prior.size()), 0xFF);
    // Clears everything from the glyph count up, the last byte's padding included, except bits
    // that prior has.
    for (std::size_t i = n; i < set.size() * 8; ++i)
        if (!CIDSetBit(in.prior, i)) SetBit(set, i, false);
    if (in.part1 && n > 1)
        for (std::size_t i = 1; i < n; ++i)
            if (ClearedInPart1(in, i) && !CIDSetBit(in.prior, i)) SetBit(set, i, false);
    // The first clearing also took out used codes at or above the glyph count, so they are put
    // back last. Used codes below it were not cleared.
    for (std::uint16_t c : in.usedCodes)
        if (c >= n) SetBit(set, c, true);
    return set;
}

std::vector<std::uint8_t> BuildCIDKeyedCIDSet(const std::vector<bool>& cids)
{
    // Nine CIDs give two bytes; starting from zero leaves the seven padding bits clear.
    std::vector<std::uint8_t> set((cids.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < cids.size(); ++i)
        if (cids[i]) SetBit(set, i, true);
    return set;
}

bool GlyphCIDSetMatches(const std::vector<std::uint8_t>& set, const CIDSetInput& in, bool marked)
{
    const std::size_t n = in.numGlyphs;
    std::size_t t = n;
    if (!in.usedCodes.empty())
        t = std::max<std::size_t>(t, std::size_t(*in.usedCodes.rbegin()) + 1);
    if (set.size() * 8 < t) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const bool bit = CIDSetBit(set, i);
        // Being marked excuses only surplus bits: a set bit passes at once, while a clear one is
        // still compared, so a missing glyph fails either way.
        if (bit && marked) continue;
        if (bit != !ClearedInPart1(in, i)) return false;
    }
    // Runs to the end of the set, padding included. With 10 glyphs and used code 20, FF C0 08
    // matches; FF C0 0C also has bit 21 and passes only when marked.
    for (std::size_t i = n; i < set.size() * 8; ++i) {
        const bool bit = CIDSetBit(set, i);
        if (bit && marked) continue;
        if (bit != IsUsed(in, i)) return false;
    }
    return true;
}

bool CIDKeyedCIDSetMatches(const std::vector<std::uint8_t>& set, const std::vector<bool>& cids)
{
    // With no CIDs to compare, any set is accepted, even an empty one. Otherwise bits from
    // cids.size() upwards are not looked at.
    if (cids.empty()) return true;
    if (set.size() * 8 < cids.size()) return false;
    for (std::size_t i = 0; i < cids.size(); ++i)
        if (CIDSetBit(set, i) != cids[i]) return false;
    return true;
}

std::vector<std::string> ExpectedCharSetNames(const std::vector<std::string>& programNames,
                                              const std::vector<std::string>& usedCodeNames)
{
    // The program's names keep their order, with ".notdef" among them if it is there; CharSetText
    // and CharSetMatches skip it themselves.
    std::vector<std::string> expected = programNames;
    for (const std::string& name : usedCodeNames) {
        if (name.empty() || name == ".notdef") continue;
        if (std::find(programNames.begin(), programNames.end(), name) != programNames.end())
            continue;
        expected.push_back(name);
    }
    return expected;
}

std::string CharSetText(const std::vector<std::string>& expected)
{
    std::string text;
    for (const std::string& name : expected)
        if (name != ".notdef") text += "/" + name;
    return text;
}

bool CharSetMatches(std::string_view charSet, const std::vector<std::string>& expected)
{
    std::vector<std::string> listed;
    std::size_t start = 0;
    // Splits at the slashes and drops empty pieces: "/A//B" gives A and B. The last piece has no
    // slash after it, which ends the loop.
    while (start <= charSet.size()) {
        std::size_t slash = charSet.find('/', start);
        std::size_t end = slash == std::string_view::npos ? charSet.size() : slash;
        if (end > start) listed.emplace_back(charSet.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    for (const std::string& name : expected) {
        if (name == ".notdef") continue;
        auto it = std::find(listed.begin(), listed.end(), name);
        if (it == listed.end()) return false;
        // A match is used up, so whatever remains is surplus. With A and B expected, "/B/A"
        // passes, since order does not count, but "/A/B/B" leaves one B over and fails.
        listed.erase(it);
    }
    return std::all_of(listed.begin(), listed.end(),
                       [](const std::string& s) { return s == ".notdef"; });
}

std::u16string AddSubsetTag(const std::u16string& name)
{
    // Only the "+" is tested, not the six characters before it. The size test keeps index 6 inside
    // the name, so an empty or short name gets a tag.
    if (name.size() > 6 && name[6] == u'+') return name;
    // Seeded from the millisecond clock on every call, so tags made within one tick agree.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    // The cast keeps the low 32 bits of the clock, and the last bit is forced on so that the seed
    // is not zero: readings 1000 and 1001 both give 1001.
    std::minstd_rand gen(static_cast<std::uint32_t>(ms) | 1u);
    std::uniform_int_distribution<int> letter(0, 25);
    std::u16string tag;
    for (int i = 0; i < 6; ++i)
        tag += static_cast<char16_t>(u'A' + letter(gen));
    return tag + u"+" + name;
}

std::u16string ReportFontName(const std::u16string& name)
{
    // The first "+" must be the one at index 6: "ABCDEF+Arial" becomes "Arial", but "A+BCDE+Arial"
    // stays whole, although AddSubsetTag takes it as tagged.
    return name.find(u'+') == 6 ? name.substr(7) : name;
}

std::vector<const char*> FindingReasons(std::uint32_t bits, int part, bool symbolic)
{
    const bool p1 = part == 1;
    struct Entry {
        std::uint32_t bit;
        const char* name;
    };
    // The order of the rows is the order of the report, whatever the bit values, so moving a row
    // reorders the reasons. A bit without a row adds nothing. The table is built on each call
    // because some texts depend on the arguments; all parts other than 1 share the same texts.
    const Entry order[] = {
        {kFontFindingOpenType, "pdfa.msg.param.font_used_opentype"},
        {kFontFindingLicence, "pdfa.msg.param.font_license_error"},
        {kFontFindingWidths, "pdfa.msg.param.font_incomp_width"},
        {kFontFindingMissingCharSet, "pdfa.msg.param.font_missing_charset"},
        {kFontFindingCharSet, "pdfa.msg.param.font_incomp_charset"},
        {kFontFindingMissingCIDSet, "pdfa.msg.param.font_missing_CIDSet"},
        {kFontFindingCIDSet, "pdfa.msg.param.font_incomp_CIDSet"},
        {kFontFindingUnembedded, "pdfa.msg.param.font_unembed"},
        {kFontFindingTrueTypeDifferences,
         p1 ? "pdfa.msg.param.font_tt_nonsymb_has_diff"
            : "pdfa.msg.param.font_tt_nonsymb_has_diff_names_not_from_AGL"},
        {kFontFindingTrueTypeCmap, symbolic
                                       ? (p1 ? "pdfa.msg.param.font_tt_symb_more_one_enc"
                                             : "pdfa.msg.param.font_tt_symb_more_one_enc_not_enc30")
                                       : "pdfa.msg.param.font_tt_nonsymb_has_diff_not_enc31"},
        {kFontFindingTrueTypeEncoding, symbolic ? "pdfa.msg.param.font_tt_symb_enc_prohibit"
                                                : "pdfa.msg.param.font_tt_nonsymb_wrong_enc"},
        {kFontFindingType1Encoding, "pdfa.msg.param.font_unknown_enc"},
        {kFontFindingMissingGlyph, "pdfa.msg.param.font_missing_glyph"},
        {kFontFindingNotdef, "pdfa.msg.param.font_refer_notdef"},
        {kFontFindingMissingCIDToGID, "pdfa.msg.param.font_missing_CIDToGID"},
        {kFontFindingCIDToGIDName, "pdfa.msg.param.font_CIDToGID_name_not_Identity"},
        {kFontFindingNoUnicode, "pdfa.msg.param.font_not_map_Unicode"},
        {kFontFindingInvalidUnicode, "pdfa.msg.param.font_invalid_Unicode"},
        {kFontFindingCMapName, "pdfa.msg.param.font_unembed_CMap"},
        {kFontFindingRegistry, "pdfa.msg.param.font_incons_registry"},
        {kFontFindingOrdering, "pdfa.msg.param.font_incons_ordering"},
        {kFontFindingSupplement, "pdfa.msg.param.font_incons_supplement"},
        {kFontFindingFontName, "pdfa.msg.param.font_invalid_fontname"},
        {kFontFindingProgramLengths, "pdfa.msg.param.font_invalid_lenghts"},
        {kFontFindingPrivateUse, "pdfa.msg.err.font_map_PUA"},
    };
    // The pointers refer to string literals, so they outlive the table and must not be freed.
    std::vector<const char*> names;
    for (const Entry& e : order)
        if (bits & e.bit) names.push_back(e.name);
    return names;
}

std::vector<const char*> FixReasons(std::uint32_t bits, bool pdfx)
{
    struct Entry {
        std::uint32_t bit;
        const char* name;
    };
    // Only the rewritten CharSet, the rewritten CIDSet and the CIDToGID rows depend on pdfx; the
    // inserted ones have one text for both. Bits for widths and conversion together give the
    // conversion text first.
    const Entry order[] = {
        {kFontFixConverted, "pdfa.msg.param.font_was_converted"},
        {kFontFixSymbolicEncoding, "pdfa.msg.param.font_tt_symb_enc_removed"},
        {kFontFixEmbedded, "pdfa.msg.param.font_embed"},
        {kFontFixOpenType, "pdfa.msg.param.font_convert_opentype"},
        {kFontFixCharSetInserted, "pdfa.msg.param.font_insert_charset"},
        {kFontFixCharSetRewritten,
         pdfx ? "pdfa.msg.param.created_charset" : "pdfa.msg.param.font_create_charset"},
        {kFontFixCIDSetInserted, "pdfa.msg.param.font_insert_CIDSet"},
        {kFontFixCIDSetRewritten,
         pdfx ? "pdfa.msg.param.created_CIDSet" : "pdfa.msg.param.font_create_CIDSet"},
        {kFontFixWidths, "pdfa.msg.param.font_fix_width"},
        {kFontFixCIDToGID,
         pdfx ? "pdfa.msg.param.created_CIDToGID" : "pdfa.msg.param.font_create_CIDToGID"},
        {kFontFixDifferences, "pdfa.msg.param.font_remove_diff_from_tt"},
        {kFontFixProgramLengths, "pdfa.msg.param.font_fix_lenghts"},
    };
    std::vector<const char*> names;
    for (const Entry& e : order)
        if (bits & e.bit) names.push_back(e.name);
    return names;
}
