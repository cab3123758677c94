// Sets overprint mode 0 where overprint mode 1 meets a 4-component ICCBased colour (the
// standards give nonzero overprint mode no meaning for such colours): a fill or stroke colour
// the element paints, or the image it draws, in such a space or an Indexed space over one.
// Each change is the fix "pdfa.msg.fix.set_op_mode_to_0".  Other overprint modes stay.
#pragma once

#include "core/CBaseConverter.h"
#include "host/IQZK_Content.h"

class CUpdateOPM : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    // False for no element or an object that is none; otherwise true.  Host failures raise
    // _com_error.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelElement; }
    // "pdfa.msg.fix.set_op_mode_to_0" with the given severity on the graphics element.
    void Report(IUnknown* object, ReportSeverity severity) override;

    // Whether the colour's space, or the base of its Indexed space, is ICCBased with 4
    // components.  False for no colour.
    virtual bool IsFourComponentICC(IQZK_Color* color);
};
