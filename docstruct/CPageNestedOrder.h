// PDF/X page boxes: "MediaBox" contains "CropBox", which contains "BleedBox", which contains the
// trim box; a page without "TrimBox" and "ArtBox" gets a "TrimBox", and "ArtBox" goes when both
// exist.  For PDF/X-4 the viewer preferences' print and view areas name "BleedBox" when every
// page has one, else "MediaBox".
#pragma once

#include "core/CBaseConverter.h"
#include "core/PDFRect.h"

class CPageNestedOrder : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~CPageNestedOrder() override = default;

    // False for an object that is not a page and for a page without a readable "MediaBox"
    // (reported; its boxes are not touched); true otherwise.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelPage; }
    // PDF/X-4: the viewer preferences' areas.  True.
    bool Finish() override;

    // a clipped by b.  Boxes that do not meet give b: a box wholly outside the one that must
    // contain it has no part worth keeping, and the intersection would be an inverted
    // rectangle that lies in neither.
    static PDFRect Clip(const PDFRect& a, const PDFRect& b);
};
