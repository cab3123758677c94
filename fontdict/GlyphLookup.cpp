// Look-ups in the built-in glyph tables.
#include "fontdict/GlyphTables.h"

namespace glyphs
{
int CodeOf(const std::uint16_t (&table)[256], std::string_view name)
{
    // Index 0 marks a code without a glyph and is skipped. When a name sits at several codes, the
    // lowest one is returned.
    for (int c = 0; c < 256; ++c)
        if (table[c] != 0 && name == kLatinGlyphs[table[c]].name) return c;
    return -1;
}

const GlyphNameEntry (*SymbolicTableOf(std::string_view fontName))[256]
{
    // The match is exact, so a subset-tagged name gets null, which tells callers to use the Latin
    // tables.
    if (fontName == "Symbol") return &kSymbolGlyphs;
    if (fontName == "ZapfDingbats") return &kZapfDingbatsGlyphs;
    return nullptr;
}

int CodeOf(const GlyphNameEntry (&table)[256], std::string_view name)
{
    // Refused up front, so that a code without a real glyph is never returned as a match.
    if (name == ".notdef") return -1;
    for (int c = 0; c < 256; ++c)
        if (name == table[c].name) return c;
    return -1;
}
} // namespace glyphs

bool GetUnicodeOfGlyphName(std::string_view name, std::uint32_t* unicode)
{
    // The names are sorted by their bytes after ".notdef".
    std::size_t lo = 1, hi = glyphs::kLatinGlyphCount;
    // Searches the half-open range from lo up to but not including hi. Entry 0 stays outside it,
    // so ".notdef" is reported as unknown, and on failure the output is left untouched.
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        const std::string_view n = glyphs::kLatinGlyphs[mid].name;
        if (n == name) {
            if (unicode) *unicode = glyphs::kLatinGlyphs[mid].unicode;
            return true;
        }
        if (n < name)
            lo = mid + 1;
        else
            hi = mid;
    }
    return false;
}
