// Checks and repairs the logical structure of a document in every PDF/A run: every element
// reachable from the structure tree root's "K" and from its parent tree is visited once, its
// "P" entry is made to name the element whose "K" holds it, its user-properties attributes are
// checked, and at level "a" every structure type is made standard (a non-standard type is
// role-mapped to "P", or, under "AutoPDFAConformance", the level is lowered to "b").
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <utility>

#include "core/CBaseConverter.h"
#include "docstruct/DocStructObjects.h"

class CPDFA_TaggingStructure : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~CPDFA_TaggingStructure() override = default;

    // Clears the RoleMap-read flag and fills the standard set with the 43 standard types.
    void Init() override;
    // The walk of the document's structure tree.  False for an object that is not a document,
    // for a document without a catalog or a "StructTreeRoot" dictionary, and when a finding of
    // the walk failed (an element that cannot be read, a broken user-properties attribute, a
    // non-standard type that could not be role-mapped).
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelDocument; }

    // True for atom 0 and for a type of the standard set (the 43 standard types, the RoleMap
    // keys that map onto one of them, and the types role-mapped during this run).  Folds the
    // document's RoleMap into the set on the first call after Init.
    bool IsStandardType(ATOM32 type);

private:
    void FillStandardTypes();
    void ExtendStandardTypesFromRoleMap();
    // The structure tree root's "RoleMap" dictionary, created when missing; none when the
    // catalog has no "StructTreeRoot" dictionary or its "RoleMap" is not a dictionary.
    ComPtr<IQZS_Object> GetOrCreateRoleMap();
    // True when the attribute object (or none) passes the user-properties rule.
    bool CheckAttributes(IQZS_Object* attributes);
    // Visits everything on the work stack (and what it leads to); the AND of the findings.
    bool WalkElements();
    // Pushes the values of a parent tree's "Nums" array and walks them.
    bool WalkParentTree(IQZS_Object* nums);
    // The element of a non-standard type at level "a": lowers the level or role-maps the type.
    bool RepairType(ATOM32 type);
    ComPtr<IQZS_Object> StructTreeRoot();
    void RecordError(ATOM32 messageId);

    ComPtr<IQZK_Document> document_;
    std::uint8_t roleMapRead_ = 0;
    std::set<ATOM32> standard_;
    // Elements still to visit, with the element whose "K" holds them (none from the parent
    // tree); used as a stack.
    std::deque<std::pair<ComPtr<IQZS_Object>, ComPtr<IQZS_Object>>> stack_;
    // Every object taken from the stack during this converter's life, by identity.
    docstruct::IdentitySet visited_;
};
