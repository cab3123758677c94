// The outline: every item must have a "Title" (an error otherwise) and the right "Parent"
// (repaired).  Actions of outline items belong to the action converters.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "core/CBaseConverter.h"

class CPDFA_OutlineConverter : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~CPDFA_OutlineConverter() override = default;

    // False when an outline item has no usable title, else true (also without an outline, and
    // false for an object that is not a document).
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelDocument; }

    // The result of item and its subtree; expectedParent is what the item's "Parent" must be.
    // An indirect item is examined once: reached again it gives its stored result.
    bool ConvertItem(IQZS_Object* item, IQZS_Object* expectedParent, int depth = 0);

private:
    // Indirect items reached so far and the result of their subtree (true while under way).
    std::map<std::int32_t, bool> visited_;
    // Siblings reached through "Next" and still to be walked, by identity, with the parent
    // expected for each (item and parent are held by references).
    std::map<IUnknown*, std::pair<ComPtr<IQZS_Object>, ComPtr<IQZS_Object>>> pending_;
};
