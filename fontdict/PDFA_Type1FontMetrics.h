// Type 1 fonts: a code reaches its glyph by the glyph name its encoding gives it.
#pragma once

#include "fontdict/PDFA_FontMetrics.h"

class PDFA_Type1FontMetrics : public PDFA_FontMetrics
{
public:
    using PDFA_FontMetrics::PDFA_FontMetrics;
    std::uint16_t CodeToGid(std::uint32_t code) override;

private:
    // The glyph of each code once the encoding is loaded (-1: not looked up yet): the names
    // and the program stand from then on, and a look-up by name searches the program.
    std::array<std::int32_t, 256> gids_ = MakeUnknownGids();
    static std::array<std::int32_t, 256> MakeUnknownGids()
    {
        std::array<std::int32_t, 256> gids;
        gids.fill(-1);
        return gids;
    }
};
