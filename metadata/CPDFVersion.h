// PDF/X: the catalog loses "Version" and "Extensions"; the header version becomes 1.3 for
// PDF/X-1a and PDF/X-3 and at least x.3 for PDF/X-4.  A changed version asks the final save
// for a full rewrite (the context's save flags 4).
#pragma once

#include "core/CBaseConverter.h"

class CPDFVersion : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    // False only for an object that is not a core document.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelDocument; }
};
