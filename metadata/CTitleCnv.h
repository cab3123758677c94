// PDF/X: a document without an Info title gets one from its file name (without folder and
// extension), else "Unknown", recorded as the fix "pdfa.msg.fix.settitle.unk".
#pragma once

#include "core/CBaseConverter.h"

class CTitleCnv : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    // False only for an object that is not a core document.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelDocument; }
};
