// Type 3 fonts: no program glyphs; widths are kept as declared (not truncated) and width
// arrays come from the glyph procedures.
#pragma once

#include "fontdict/PDFA_FontMetrics.h"

class PDFA_Type3FontMetrics : public PDFA_FontMetrics
{
public:
    PDFA_Type3FontMetrics(ComPtr<IQZK_Font> font, FF_Font* program, CConfig* context,
                          ComPtr<IQZK_Document> document, ComPtr<IQZK_Page> page);
    std::uint16_t CodeToGid(std::uint32_t) override { return 0; }
    ComPtr<IQZS_Object> CreateWidthsArray(std::uint16_t first, std::uint16_t last) override;
};
