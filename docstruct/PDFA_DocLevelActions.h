// The actions of the catalog's "OpenAction" and of the outline items against the action types
// that PDF/A admits, and the outline "Count" values recomputed from the items that remain.
#pragma once

#include <map>
#include <set>
#include <utility>

#include "core/CBaseConverter.h"
#include "docstruct/DocStructObjects.h"

class PDFA_DocLevelActions : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~PDFA_DocLevelActions() override = default;

    // Fills the admitted action types and named actions from "Part" and "Conformance".
    void Init() override;
    // Removes the outline items' actions and the "OpenAction" that are not admitted, each with a
    // fix; writes the outline "Count" values.  True (false only for an object that is not a
    // document).
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelDocument; }

    // Walks the chain from item through "Next"; counter (may be null) receives the number of
    // items of the chain and of their shown descendants.  Items already visited end the chain.
    void CheckOutlineActions(IQZS_Object* item, int* counter, int depth = 0);
    // Whether the action (a dictionary, an array of actions, or anything else) is admitted; a
    // "Next" that is not admitted is removed from the action, and array items that are not
    // admitted are removed from the array.  Each action is tested once: one reached again gives
    // its first answer, and one reached through a loop of "Next" entries while it is still being
    // tested answers true, which ends the loop.
    bool IsActionAllowed(IQZS_Object* action, int depth = 0);
    // False only for an "XYZ" destination array of at least 5 items without a page.
    bool IsDestinationValid(IQZS_Object* action);

private:
    bool TestAction(IQZS_Object* action, int type, int depth);

    std::set<ATOM32> allowedTypes_;
    std::set<ATOM32> allowedNamed_;
    docstruct::IdentitySet visitedItems_;
    // Actions tested so far, by identity: the answer (0 or 1), or -1 while being tested.
    std::map<IUnknown*, std::pair<ComPtr<IUnknown>, int>> verdicts_;
};
