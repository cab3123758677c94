/*
 * Answers glyph counts, widths, blank bits and cmap formats for a TrueType program. Widths come
 * from the metrics its SFNT handler read at construction, while glyphs are loaded through FreeType
 * just to learn whether they have an outline; the glyph count and cmap formats are read on first
 * request and kept in the object.
 */
#include "fontdict/FF_TrueTypeFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H

FF_TrueTypeFont::FF_TrueTypeFont(FT_FaceRec_* face, FT_LibraryRec_* library, IMemBlock* program,
                                 CConfig* context)
    : FF_Font(face, library, program, context), handler_(std::make_unique<FF_SFNTHandler>(face))
{
}

FF_TrueTypeFont::~FF_TrueTypeFont() = default;

std::uint32_t FF_TrueTypeFont::GetNumGlyphs()
{
    // 0 stands for not read yet; the count is kept in 16 bits.
    if (numGlyphs_ == 0) numGlyphs_ = std::uint16_t(face_->num_glyphs);
    return numGlyphs_;
}

bool FF_TrueTypeFont::GetProgramLengths(std::uint32_t* length1, std::uint32_t*, std::uint32_t*)
{
    *length1 = std::uint32_t(ProgramSize());
    return true;
}

std::int32_t HmtxAdvance(const FF_SFNTHandler* handler, std::uint16_t glyph)
{
    if (!handler || !handler->Face()) return 0;
    // With entries 500, 550 and 600, glyph 1 gives 550 and glyph 7 gives 600.
    const auto& m = handler->HorizontalMetrics();
    if (m.empty()) return 0;
    // Glyphs beyond the number of horizontal metrics share the last advance.
    return glyph < m.size() ? m[glyph].advance : m.back().advance;
}

std::int32_t FF_TrueTypeFont::GetGlyphWidth(std::uint16_t glyph)
{
    return HmtxAdvance(handler_.get(), glyph);
}

// The widths come from 'hmtx' without loading glyphs, so the blank bits are taken from the
// outline of each glyph loaded here (a glyph that cannot be loaded sets kFFGlyphLoadFailed and
// counts as blank).
void FF_TrueTypeFont::MeasureGlyph(std::uint32_t glyph)
{
    widths_[glyph] = GetGlyphWidth(std::uint16_t(glyph)) / UnitsScale();
    if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_AUTOHINT) != FT_Err_Ok) {
        SetFlags(kFFGlyphLoadFailed);
        blank_[glyph] = true;
    } else {
        blank_[glyph] = face_->glyph->outline.n_points == 0;
    }
}

std::uint16_t FF_TrueTypeFont::GetCmapFormat(std::int32_t platform, std::int32_t encoding)
{
    if (face_->num_charmaps == 0) return 0xFFFF;
    const auto key = std::make_pair(platform, encoding);
    if (auto it = cmapFormats_.find(key); it != cmapFormats_.end()) return it->second;
    const std::vector<std::uint8_t> cmap = handler_->LoadTable(SfntTag("cmap"));
    // The 4-byte header and one 8-byte record are the least a usable table holds.
    if (cmap.size() < 12) return 0xFFFF;
    auto u16 = [&](std::size_t at) { return std::uint16_t((cmap[at] << 8) | cmap[at + 1]); };
    const std::size_t records = u16(2);
    // The record count is also held to the bytes present, and a record whose offset leaves no room
    // for the format word is skipped.
    for (std::size_t k = 0; k < records && 4 + 8 * k + 8 <= cmap.size(); ++k) {
        const std::size_t at = 4 + 8 * k;
        const std::uint32_t offset = (std::uint32_t(u16(at + 4)) << 16) | u16(at + 6);
        if (offset != 0 && std::size_t(offset) + 2 <= cmap.size())
            cmapFormats_[{u16(at), u16(at + 2)}] = u16(offset);
    }
    // A missing pair is not stored, so asking for it again reads the table again.
    auto it = cmapFormats_.find(key);
    return it != cmapFormats_.end() ? it->second : 0xFFFF;
}
