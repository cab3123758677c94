// TrueType fonts: a symbolic font's code reaches its glyph through the program's (1,0) or
// (3,0) cmap (or its first charmap); other fonts go by the code's glyph name.
#pragma once

#include "fontdict/PDFA_FontMetrics.h"

class PDFA_TrueTypeFontMetrics : public PDFA_FontMetrics
{
public:
    using PDFA_FontMetrics::PDFA_FontMetrics;
    std::uint16_t CodeToGid(std::uint32_t code) override;
    std::uint32_t MapSymbolicCode(std::uint32_t code) override;

protected:
    bool MapsCodes() override;
};
