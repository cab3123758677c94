// Composite fonts: the widths of the descendant CIDFont (/DW and /W) and /W arrays built from
// the program's advances.
#pragma once

#include <vector>

#include "fontdict/PDFA_FontMetrics.h"

class PDFA_Type0FontMetrics : public PDFA_FontMetrics
{
public:
    using PDFA_FontMetrics::PDFA_FontMetrics;
    double GetWidth(std::uint32_t cid) override;
    ComPtr<IQZS_Object> CreateWidthsForCodes(const std::set<std::uint16_t>& cids) override;
    ComPtr<IQZS_Object> CreateWidthsArray(std::uint16_t first, std::uint16_t last) override;
    void LoadWidths() override;

    struct Range {
        std::int32_t first, last, width;
    };
    struct Run {
        std::int32_t first;
        std::vector<std::int32_t> widths;
    };
    const std::vector<Range>& Ranges() const { return ranges_; }
    const std::vector<Run>& Runs() const { return runs_; }
    std::int32_t DefaultWidth() const { return dw_; }

protected:
    ComPtr<IQZS_Object> Descendant() const;
    // The glyph the descendant's /CIDToGIDMap stream gives a CID, or the CID itself without one.
    std::uint32_t MapCID(std::uint32_t cid) const;

    std::vector<Range> ranges_;
    std::vector<Run> runs_;
    std::int32_t dw_ = 1000;
};
