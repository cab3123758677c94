// PDF/X: Info's "Trapped" becomes True when it already is or a page has a TrapNet annotation,
// else False; the XMP's pdf:Trapped follows, recorded as the fix "pdfa.msg.fix.trapped".
#pragma once

#include "core/CBaseConverter.h"

class CTrappedCnv : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    // False only for an object that is not a core document.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelDocument; }
};

// Writes pdf:Trapped ("True" or "False") into the document's XMP (made when missing) and
// records the fix.
void ApplyTrapped(CBaseConverter& converter, IQZK_Document* document, bool trapped);
