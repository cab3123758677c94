// The parts of the font converter's per-font checks and repairs that depend only on values: the
// CIDSet bits a subset CID font must carry, the CharSet text of a subset Type 1 font, subset
// tags, the font name shown in reports, and the reasons (message names, in report order) of a
// font's finding and fix bits.  The finishing step feeds them from the font's dictionaries and
// program; keeping them apart lets each rule be checked on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/PDFA_FontConvertor.h"

// The descriptor key that marks a CIDSet written in this run (removed at the end of the run).
inline constexpr const char* kCIDSetMarkerKey = "QZSTUDIO_PDFA_TMP_CIDSET";

// Bit i of a CIDSet is bit (7 - i mod 8) of byte i / 8.
bool CIDSetBit(const std::vector<std::uint8_t>& set, std::size_t i);

// What the CIDSet rules need of a glyph program with glyph numbers (TrueType, CFF).
struct CIDSetInput {
    std::uint32_t numGlyphs = 0;                // N, the program's glyph count
    std::set<std::uint16_t> usedCodes;          // every code the text shows
    bool part1 = false;                         // PDF/A part 1 clears unused blank glyphs
    std::function<bool(std::uint32_t)> isBlank; // glyph has no outline (part 1 only)
    // A CIDSet written earlier in this run on the same descriptor: its set bits stay.
    std::vector<std::uint8_t> prior;
};

// The CIDSet of a program with glyph numbers: every glyph below N set (in part 1 except unused
// blank glyphs other than 0), every used code set, the set long enough for N glyphs and the
// highest used code and at least as long as the prior set; bits the prior set has stay set.
std::vector<std::uint8_t> BuildGlyphCIDSet(const CIDSetInput& in);
// The CIDSet of a CID-keyed program: bit i set for every CID the program carries.
std::vector<std::uint8_t> BuildCIDKeyedCIDSet(const std::vector<bool>& cids);

// Whether a stored CIDSet agrees with a program with glyph numbers; `marked` accepts set bits
// another font's repair wrote in this run.
bool GlyphCIDSetMatches(const std::vector<std::uint8_t>& set, const CIDSetInput& in, bool marked);
// Whether a stored CIDSet carries exactly the CIDs of a CID-keyed program (below their count).
bool CIDKeyedCIDSetMatches(const std::vector<std::uint8_t>& set, const std::vector<bool>& cids);

// The names a subset Type 1 font's CharSet must list: the program's names, then the glyph names
// of used codes the program lacks (empty and ".notdef" names left out), in code order.
std::vector<std::string> ExpectedCharSetNames(const std::vector<std::string>& programNames,
                                              const std::vector<std::string>& usedCodeNames);
// The CharSet text: each expected name except ".notdef", preceded by "/".
std::string CharSetText(const std::vector<std::string>& expected);
// Whether a CharSet text lists every expected name (except ".notdef") and nothing else but
// ".notdef".
bool CharSetMatches(std::string_view charSet, const std::vector<std::string>& expected);

// A name that already has "+" at index 6 is returned unchanged; otherwise six capital letters
// and "+" go in front.  The letters come from the clock, so names tagged within one tick share
// them.
std::u16string AddSubsetTag(const std::u16string& name);
// The name shown in reports: the first seven characters dropped when the first "+" is at
// index 6.
std::u16string ReportFontName(const std::u16string& name);

// The message names of the reasons of finding bits, in report order.  `part` chooses the part
// 1 variants; `symbolic` the symbolic TrueType variants.
std::vector<const char*> FindingReasons(std::uint32_t bits, int part, bool symbolic);
// The message names of the reasons of fix bits, in report order (converted fonts first, with
// parameters filled by the caller); `pdfx` chooses the PDF/X texts of the rewrites.
std::vector<const char*> FixReasons(std::uint32_t bits, bool pdfx);
