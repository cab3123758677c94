// Type 1 fonts: a code reaches its glyph by the glyph name its encoding gives it.
#pragma once

#include "fontdict/PDFA_FontMetrics.h"

class PDFA_Type1FontMetrics : public PDFA_FontMetrics
{
public:
    using PDFA_FontMetrics::PDFA_FontMetrics;
    std::uint16_t CodeToGid(std::uint32_t code) override;
};
