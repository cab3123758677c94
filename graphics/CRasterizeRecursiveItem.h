// Form XObjects that draw themselves (directly or through other forms) are replaced by an image
// of what they paint (RasterizeElement); a use that covers no pixel is removed.
#pragma once

#include "core/CBaseConverter.h"

class CRasterizeRecursiveItem : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~CRasterizeRecursiveItem() override = default;
    int GetLevel() const override { return kLevelElement; }

    // False for no object or one that is no element.  A form element whose form encloses the
    // walk (it is on the iterator's form stack) is rasterised: true with the fix
    // "pdfa.msg.fix.rasterize.invalid.form" when it was; false with the error
    // "pdfa.msg.err.invalid.xform" when the rasterisation failed (any exception counts as a
    // failure and leaves the element as it was); an element that covers no pixel is removed
    // with the fix "pdfa.msg.fix.remove.invalid.ge" (true).  Without a report nothing is
    // reported or removed.  Every other element: true, unchanged.
    bool Convert(IUnknown* object) override;
};
