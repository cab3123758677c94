// Composite fonts over a TrueType program.
#pragma once

#include "fontdict/PDFA_Type0FontMetrics.h"

class PDFA_CIDFontType2FontMetrics : public PDFA_Type0FontMetrics
{
public:
    using PDFA_Type0FontMetrics::PDFA_Type0FontMetrics;
    std::uint16_t CodeToGid(std::uint32_t cid) override;
};
