// PDF/X-4: every optional-content group that content refers to (through optional-content
// marked content, or an image's or form's "OC") is listed in the catalog's "OCProperties"
// "OCGs"; a group that is not is appended, once.
//
// Whether a group is listed is decided by looking at "OCGs" itself: the stand-in's core
// library resolves every optional-content dictionary content names, listed or not, so its
// answer says nothing about the list.
#pragma once

#include "core/CBaseConverter.h"
#include "docstruct/DocStructObjects.h"

class CValidateLayers : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~CValidateLayers() override = default;

    // False for an object that is not an element, and when a group it uses is not listed and
    // cannot be (no "OCProperties" dictionary or no "OCGs" array: "Layer is not in document's
    // list of layers"); true otherwise.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelElement; }

    // An "OCG" with a non-empty "Name" string is made sure to be in "OCGs"; an "OCMD" passes
    // when every group it names (its "OCGs", and the groups of its visibility expression) does;
    // anything else, and none, passes.
    bool RegisterLayer(IQZS_Object* object);

private:
    bool RegisterGroup(IQZS_Object* group);
    bool RegisterMembership(IQZS_Object* membership);
    // The "OCGs" array, or none; the groups it lists are read into listed_ the first time.
    ComPtr<IQZS_Object> Groups();

    // Groups known to be in "OCGs": those listed when first looked at, and those appended.
    docstruct::IdentitySet listed_;
    bool groupsRead_ = false;
};
