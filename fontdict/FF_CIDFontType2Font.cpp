/*
 * Reads TrueType programs without a charmap, taking table bytes from the SFNT handler and glyph
 * loads from FreeType. Counting the glyphs also compares that count with the size of 'loca'.
 */
#include "fontdict/FF_CIDFontType2Font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "fontdict/FF_TrueTypeFont.h"

FF_CIDFontType2Font::FF_CIDFontType2Font(FT_FaceRec_* face, FT_LibraryRec_* library,
                                         IMemBlock* program, CConfig* context)
    : FF_Font(face, library, program, context), handler_(std::make_unique<FF_SFNTHandler>(face))
{
}

FF_CIDFontType2Font::~FF_CIDFontType2Font() = default;

std::uint32_t FF_CIDFontType2Font::GetNumGlyphs()
{
    if (numGlyphs_ != 0) return numGlyphs_;
    numGlyphs_ = std::uint16_t(face_->num_glyphs);
    auto* head = static_cast<TT_Header*>(FT_Get_Sfnt_Table(face_, FT_SFNT_HEAD));
    if (head && handler_) {
        const std::size_t loca = handler_->LoadTable(SfntTag("loca")).size();
        if (!handler_->LoadTable(SfntTag("glyf")).empty()) {
            // 'loca' has one entry more than there are glyphs, so 202 bytes in the short format
            // describe 100 glyphs. An empty table wraps to 0xFFFFFFFF and sets no flag.
            const std::uint32_t described =
                std::uint32_t(head->Index_To_Loc_Format ? loca / 4 : loca / 2) - 1;
            if (described != 0 && described < numGlyphs_) SetFlags(kFFShortLoca);
        }
    }
    return numGlyphs_;
}

bool FF_CIDFontType2Font::GetProgramLengths(std::uint32_t* length1, std::uint32_t*, std::uint32_t*)
{
    *length1 = std::uint32_t(ProgramSize());
    return true;
}

std::int32_t FF_CIDFontType2Font::GetGlyphWidth(std::uint16_t glyph)
{
    if (!handler_) return 0;
    // The load does not affect the returned width, but it feeds the flag and fills the face's
    // glyph slot, from which FF_Font::MeasureGlyph then reads the outline.
    if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_AUTOHINT) != FT_Err_Ok)
        SetFlags(kFFGlyphLoadFailed);
    return HmtxAdvance(handler_.get(), glyph);
}
