// The catalog converter: catalog key names, the page tree root and the single page's "Parent",
// "Version" (part 4), "Perms", and JavaScript and alternate presentations in "Names".
#pragma once

#include "core/CBaseConverter.h"

class PDFA_RootConverter : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~PDFA_RootConverter() override = default;

    // False when an error was recorded (a catalog key that is not UTF-8, a "Perms" key other than
    // "DocMDP" and "UR3", alternate presentations that are not to be removed); every other
    // finding is repaired.  False without a change for an object that is not a document.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelDocument; }
};
