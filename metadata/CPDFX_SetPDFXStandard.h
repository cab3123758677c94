// PDF/X identification: "GTS_PDFXVersion" (and for PDF/X-1a "GTS_PDFXConformance") in the
// information dictionary, "GTS_PDFXVersion" in the XMP, and for PDF/X-4 the XMP
// media-management entries; recorded as the fix "pdfa.msg.fix.set_PDFX_version".
#pragma once

#include "core/CBaseConverter.h"

class CPDFX_SetPDFXStandard : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    // False for an object that is not a core document and when the XMP version cannot be
    // written; true otherwise (also, silently, without information or metadata object).
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelDocument; }
};
