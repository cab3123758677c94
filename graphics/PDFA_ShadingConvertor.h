// The graphics-element converter of shading elements (the content's sh operator): a shading
// whose colour space the target standard or output intent does not allow is rewritten through
// the colour manager and the element pointed at the new shading; the finding goes into the
// report.  An element painting a 4-component ICCBased shading that stays has its overprint mode
// set to 0, as the standards require for such spaces.
#pragma once

#include "core/CBaseConverter.h"
#include "host/IQZK_Content.h"

class PDFA_ShadingConvertor : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~PDFA_ShadingConvertor() override = default;

    // False for no object or one that is not an element.  Other elements than shadings, and
    // shadings met outside a graphics-element pass, are true.  A shading that needs conversion:
    // true when it was converted, false (reported as an error) when it could not be, including
    // a shading whose space cannot be read or that the colour manager refused as damaged.
    bool Convert(IUnknown* object) override;
    // Forgets the current element.
    void Init() override;
    int GetLevel() const override { return kLevelElement; }
    // severity kSeverityFix: "pdfa.msg.fix.convert_shading_to"; any other: the shading's space
    // with "pdfa.msg.err.incomp_shading_cs_with_outintent" under that severity.
    void Report(IUnknown* object, ReportSeverity severity) override;

    // Whether the shading's space must be converted.  A space that stays and is (or is the base
    // of an Indexed space that is) a 4-component ICCBased space sets the overprint flag.  No
    // shading raises E_POINTER; no colour space, or a run without colour manager, is false.
    virtual bool CheckColorSpace(IQZK_Shading* shading);
    // Converts the shading through the colour manager and points the current element at the
    // result; false when the colour manager gave back the same shading.
    virtual bool ConvertShading(IQZK_Shading* shading, LONG intent);

private:
    ComPtr<IQZK_ColorSpace> space_; // the shading's space, for the report
    int outputFamily_ = 2;
    bool overprint_ = false;
    ComPtr<IQZK_Element> element_;
};
