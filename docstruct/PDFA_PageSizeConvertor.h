// PDF/A page size: part 1 has no "UserUnit", so it is removed; parts 2 and 3 keep every page
// box between 3 and 14400 units by choosing a larger "UserUnit", scaling the boxes (and the
// page's annotations) down by the same factor and putting that scaling in front of the page
// content, so that the page keeps its physical size and look.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/CBaseConverter.h"
#include "host/IQZS.h"

class PDFA_PageSizeConvertor : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~PDFA_PageSizeConvertor() override;

    void Init() override;
    // False for an object that is not a page, and (parts 2 and 3) when a box stays below the
    // minimum size; true otherwise.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelPage; }
    // Records the findings of the current page (the oversize and undersize boxes, or for part
    // 1 the scale factor) with this severity, located at the page; empties both lists.
    void Report(IUnknown* object, ReportSeverity severity) override;

    // Parts 2 and 3.
    bool ConvertPageSize(IQZK_Page* page);
    // Widens [runningMin, runningMax] by the box's width and height; true when either is above
    // the maximum size.
    bool ExceedsMaxSize(IQZS_Object* box, double& runningMin, double& runningMax) const;
    bool IsBelowMinSize(IQZS_Object* box) const;
    // Gives pageDict its own entry key holding box's four numbers times factor.  A box the page
    // inherits, or shares with other pages as one object, stays as it was for them.
    void ScaleBox(IQZS_Object* pageDict, ATOM32 key, IQZS_Object* box, double factor);
    // A new Flate-encoded stream of cos holding text.
    ComPtr<IQZS_Object> CreateContentStream(const std::string& text, IQZS_Document* cos);
    // Puts stream in front of the page's content (see the .cpp for each form of "Contents").
    void PrependContent(IQZS_Object* pageDict, IQZS_Object* stream);
    // Scales the rectangles and coordinates of the page's annotations by factor, so that they
    // stay where the scaled content is.
    void ScaleAnnotations(IQZK_Page* page, double factor);

    // The scaling line written in front of the content: "F 0 0 F 0 0 cm\n" with F in fixed
    // notation with six decimals, in the C locale whatever the process locale is.
    static std::string ScalingLine(double factor);

    std::uint32_t maxSize = 0;
    std::uint32_t minSize = 0;

private:
    std::vector<std::u16string> oversize_;
    std::vector<std::u16string> undersize_;
};
