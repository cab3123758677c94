// Tidies the catalog's "OCProperties" where the standard keeps layers (PDF/A-2 and later,
// PDF/X-4): the default configuration "D" and the alternative configurations "Configs" get
// unique names and, where they have an "Order", one that lists every group; "D" loses "AS"
// (except for PDF/A-4) and, with "SaveLayersFromDocView", takes its "ON"/"OFF" states from the
// visibility the user sees.  PDF/A-1 and PDF/X-1a/-3 leave "OCProperties" to CFlattenLayers;
// in an automatic PDF/A-1 run a document with layers raises the part to 2 instead.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/CBaseConverter.h"
#include "docstruct/DocStructObjects.h"

class COCProperiesConverter : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~COCProperiesConverter() override = default;

    // Processing is on for PDF/A parts 2 to 4 and PDF/X-4, off for PDF/A-1 and PDF/X-1a/-3.
    void Init() override;
    // The "OCProperties" repair.  False for an object that is not a document; true otherwise.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelDocument; }

    // base followed by the first decimal number (from 0) that gives a name not met yet in this
    // run; the name is counted as met.
    std::u16string MakeUniqueName(const std::u16string& base);

private:
    // Unique "Name" and a complete "Order" for one configuration dictionary.  groups: the
    // "OCGs" array, or none.
    void CheckConfiguration(IQZS_Object* configuration, IQZS_Object* groups);
    // Appends to order the groups of the "OCGs" array that it does not list yet, at any depth.
    void CompleteOrder(IQZS_Object* order, IQZS_Object* groups);
    void CopyViewStates(IQZS_Object* defaults, IQZS_Object* groups);

    std::uint8_t processing_ = 0;
    // Configuration names met in this run, with their use counts.
    std::map<std::u16string, int> names_;
    // Configurations already named: one listed twice is named once.
    docstruct::IdentitySet configurations_;
    ComPtr<IQZK_Document> document_;
};
