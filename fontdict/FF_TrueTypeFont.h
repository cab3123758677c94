// TrueType programs (sfnt version 00 01 00 00 or "true") whose face has at least one charmap.
#pragma once

#include <map>
#include <memory>
#include <utility>

#include "fontdict/FF_Font.h"
#include "fontdict/FF_FontHandler.h"

class FF_TrueTypeFont : public FF_Font
{
public:
    FF_TrueTypeFont(FT_FaceRec_* face, FT_LibraryRec_* library, IMemBlock* program,
                    CConfig* context);
    ~FF_TrueTypeFont() override;
    std::int32_t GetFontType() const override { return 0; }
    std::uint32_t GetNumGlyphs() override;
    FF_FontHandler* GetHandler() const override { return handler_.get(); }
    // Length1 is the whole program.
    bool GetProgramLengths(std::uint32_t* length1, std::uint32_t*, std::uint32_t*) override;
    // The 'hmtx' advance without loading the glyph; the last entry's beyond the entries.
    std::int32_t GetGlyphWidth(std::uint16_t glyph) override;
    // The format of the (platform, encoding) cmap subtable, 0xFFFF when there is none.
    std::uint16_t GetCmapFormat(std::int32_t platform, std::int32_t encoding);

protected:
    void MeasureGlyph(std::uint32_t glyph) override;

    std::unique_ptr<FF_SFNTHandler> handler_;
    std::map<std::pair<std::int32_t, std::int32_t>, std::uint16_t> cmapFormats_;
    std::uint16_t numGlyphs_ = 0;
};

// The 'hmtx' answer shared by the SFNT kinds: 0 without entries.
std::int32_t HmtxAdvance(const FF_SFNTHandler* handler, std::uint16_t glyph);
