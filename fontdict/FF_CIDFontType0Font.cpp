/*
 * Counts, measures and checks the glyphs of a CID-keyed face. Each step turns a glyph number into
 * a CID with CIDOfGlyph, while the width tables stay indexed by glyph number.
 */
#include "fontdict/FF_CIDFontType0Font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <set>

std::uint32_t FF_CIDFontType0Font::GetNumGlyphs()
{
    if (numGlyphs_ != 0) return numGlyphs_;
    const std::uint32_t n = std::uint32_t(face_->num_glyphs);
    std::uint32_t count = 0;
    for (std::uint32_t g = 0; g < n; ++g) {
        const std::uint32_t cid = CIDOfGlyph(g);
        // Glyphs with CIDs 0, 5, 9, 0 give a count of 3: the trailing glyph without a CID is
        // dropped.
        if (cid != 0) count = g + 1;
        if (cid == n - 1) break;
    }
    numGlyphs_ = std::uint16_t(count);
    return numGlyphs_;
}

void FF_CIDFontType0Font::MeasureGlyph(std::uint32_t glyph)
{
    // A CID-keyed face takes the CID as its glyph index.
    FT_Load_Glyph(face_, CIDOfGlyph(glyph), FT_LOAD_NO_SCALE);
    widths_[glyph] = face_->glyph->metrics.horiAdvance / UnitsScale();
    blank_[glyph] = face_->glyph->outline.n_points == 0;
}

void FF_CIDFontType0Font::CalcWidths()
{
    if (widthsReady_) return;
    const std::uint32_t n = GetNumGlyphs();
    std::set<std::uint32_t> seen;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t cid = CIDOfGlyph(i);
        // CID 0 is also what CIDOfGlyph answers on failure, so repeats of it do not count as
        // duplicates.
        if (cid != 0 && seen.count(cid)) SetFlags(kFFDuplicateCID);
        seen.insert(cid);
    }
    FF_Font::CalcWidths();
}
