// The graphics-element level driver: converts one element of a content through its own list of
// element converters.  The content walk that hands it the elements registers itself as this
// converter's current content iterator while it runs, and the element converters read it
// through GetParent() (matrix, paths, page, form stack; removing and inserting elements).
#pragma once

#include <memory>

#include "core/LeveledConverter.h"

class ContentIterator;

class CGEIterator : public LeveledConverter
{
public:
    CGEIterator(CConfig* context, int id);
    ~CGEIterator() override;

    // One element (an IQZK_Element; anything else: false).  The run's colour manager is given
    // the element's graphics state first.  Then each converter of the own list runs
    // in order while the walk's current element is still present; once a converter removed it:
    //  - when it was not the last element of its content, the loop ends;
    //  - when it was the last, that converter and every later one get OnLastElementRemoved
    //    instead of Convert, so converters that collect per content still see its end.
    // The answer is the AND of all results.  No cancellation test (the walk tests per element).
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelElement; }

    using LeveledConverter::SetContentIterator;
    // Sets owner's current content iterator: the walk calls it when an iterator is made, when it
    // is destroyed (with its parent) and after a soft-mask walk.
    static void SetContentIterator(LeveledConverter* owner, ContentIterator* iterator) noexcept
    {
        if (owner) owner->SetContentIterator(iterator);
    }
};
