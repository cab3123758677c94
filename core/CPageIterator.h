// The page level driver of the PDF/X tree: runs the page-level converters on a page, then, for
// every graphics-element sub-level, walks each annotation's normal appearance and the page
// content through it.
#pragma once

#include <memory>

#include "core/LeveledConverter.h"

class ContentIterator;

class CPageIterator : public LeveledConverter
{
public:
    CPageIterator(CConfig* context, int id);
    // Deletes a walk that is left (one interrupted by an exception).
    ~CPageIterator() override;

    // One page (an IQZK_Page; anything else: false):
    //  the own list runs on the page;
    //  for every sub-level of level 3, in list order: each distinct form of each annotation's
    //     normal appearance ("AP" "N": a stream, or every stream of a dictionary) is walked by a
    //     new top-level walk that knows the page; an image XObject in the appearance is first
    //     wrapped into a form that paints it over the annotation's rectangle (failures while
    //     wrapping leave the appearance as it was); then the page content is walked.
    //  then every resource-level converter below this driver runs once on the page
    //     (ConvertResourceLevels).
    // The answer is the AND of every step.  The page dictionary is left to the page converters.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelPage; }

    // The walk in progress (owned), none between walks.
    ContentIterator* GetCurrentWalk() const noexcept { return currentWalk_.get(); }

private:
    bool WalkAppearances(LeveledConverter* level, IQZK_Page* page);

    std::unique_ptr<ContentIterator> currentWalk_;
};
