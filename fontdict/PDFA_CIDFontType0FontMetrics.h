// Composite fonts over a CFF program (CID-keyed, OpenType or bare CFF).
#pragma once

#include "fontdict/PDFA_Type0FontMetrics.h"

class PDFA_CIDFontType0FontMetrics : public PDFA_Type0FontMetrics
{
public:
    using PDFA_Type0FontMetrics::PDFA_Type0FontMetrics;
    std::uint16_t CodeToGid(std::uint32_t cid) override;
};
