// PDF/X: removes the catalog's "OpenAction" and "AA" and the actions of every outline item.
#pragma once

#include "core/CBaseConverter.h"
#include "docstruct/DocStructObjects.h"

class CRemoveActions : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~CRemoveActions() override = default;

    // True (false only for an object that is not a document).
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelDocument; }

    // Walks the chain from item through "Next", removing each item's "A" (with a fix), and the
    // children of each item; an item already visited ends its chain.
    void RemoveOutlineActions(IQZS_Object* item, int depth = 0);

private:
    docstruct::IdentitySet visited_;
};
