// The interactive form: refuses XFA forms; removes "NeedAppearances", the actions of the
// top-level fields and the catalog's "NeedsRendering".
#pragma once

#include "core/CBaseConverter.h"

class CInteractiveForm : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~CInteractiveForm() override = default;

    // False for an XFA form (nothing changed) and for an object that is not a document; else
    // true.  The removals record no message.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelDocument; }
};
