// Removes graphics elements that paint nothing because their transformation matrix maps every
// point onto one (graphics-element level, the first converter of the PDF/A element list).
#pragma once

#include "core/CBaseConverter.h"

class RemoveInsibleObjects : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;

    // False for no object and for an object that is no IQZK_Element (E_NOINTERFACE); any
    // other failure of that query raises _com_error.  A path, text, image, inline image, form
    // or shading element whose matrix has a = b = c = d = 0 is removed from the content being
    // walked (the walk of the parent graphics-element driver) and the fix is reported.  True
    // otherwise, also for other element types, kept elements and outside a walk (nothing can be
    // removed then).
    //
    // The element's clipping and its effect on the text position stay behind in the content
    // (the host keeps them when it removes an element), so what follows it is drawn as before.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelElement; }
    // "pdfa.msg.fix.remove_element_with_zero_cm" with the given severity, object kind graphics
    // element, no location; nothing without a report.
    void Report(IUnknown* object, ReportSeverity severity) override;
};
