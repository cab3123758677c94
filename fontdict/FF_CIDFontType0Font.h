// Bare CFF programs that FreeType reports as CID-keyed.  FreeType takes a CID as the glyph
// index of such a face.
#pragma once

#include "fontdict/FF_Font.h"

class FF_CIDFontType0Font : public FF_Font
{
public:
    FF_CIDFontType0Font(FT_FaceRec_* face, FT_LibraryRec_* library, IMemBlock* program,
                        CConfig* context)
        : FF_Font(face, library, program, context)
    {
    }
    std::int32_t GetFontType() const override { return 7; }
    // One past the last glyph carrying a non-zero CID, once.
    std::uint32_t GetNumGlyphs() override;
    FF_FontHandler* GetHandler() const override { return nullptr; }
    // Widths by CID; sets kFFDuplicateCID when two glyphs carry one non-zero CID.
    void CalcWidths() override;

protected:
    void MeasureGlyph(std::uint32_t glyph) override;

private:
    std::uint16_t numGlyphs_ = 0;
};
