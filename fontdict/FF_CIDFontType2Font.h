// TrueType programs whose face has no charmap at all (the glyphs of a CIDFontType2 font are
// reached through its CIDToGIDMap only).
#pragma once

#include <memory>

#include "fontdict/FF_Font.h"
#include "fontdict/FF_FontHandler.h"

class FF_CIDFontType2Font : public FF_Font
{
public:
    FF_CIDFontType2Font(FT_FaceRec_* face, FT_LibraryRec_* library, IMemBlock* program,
                        CConfig* context);
    ~FF_CIDFontType2Font() override;
    std::int32_t GetFontType() const override { return 8; }
    // The face's count (16 bits), once; sets kFFShortLoca when 'loca' describes fewer glyphs.
    std::uint32_t GetNumGlyphs() override;
    FF_FontHandler* GetHandler() const override { return handler_.get(); }
    bool GetProgramLengths(std::uint32_t* length1, std::uint32_t*, std::uint32_t*) override;
    // Loads the glyph (kFFGlyphLoadFailed on failure), then answers from 'hmtx'.
    std::int32_t GetGlyphWidth(std::uint16_t glyph) override;

private:
    std::unique_ptr<FF_SFNTHandler> handler_;
    std::uint16_t numGlyphs_ = 0;
};
