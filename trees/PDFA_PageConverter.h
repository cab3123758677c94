// The page driver of the PDF/A tree: runs the page-level converters on a page, walks every
// annotation's normal appearance and the page content through the graphics-element driver,
// and does the page's own PDF/A work ("AA", "PresSteps", the page's metadata, a missing
// resource dictionary).
#pragma once

#include <memory>

#include "core/LeveledConverter.h"

class ContentIterator;

class PDFA_PageConverter : public LeveledConverter
{
public:
    // Attaches a new graphics-element driver (PDFA_GEConverter, 300) as the first sub-level; it
    // builds its element list at once.
    PDFA_PageConverter(CConfig* context, int id);
    // Deletes a walk that is left (one interrupted by an exception).
    ~PDFA_PageConverter() override;

    // Adds the page list: 201, then 202 (with "Part" 1 to 3, or without settings), then the
    // resource-level converter 400, which AddConverter hands down to the graphics-element
    // driver (Convert runs it).  Classes the plug-in does not have are passed over.
    void Init() override;

    // One page (an IQZK_Page; anything else: false), the AND of every step:
    //  the page list;
    //  for every level-3 sub-level: each distinct form (by identity) of each annotation's
    //     normal appearance ("AP" "N": a stream, or every stream of a dictionary) is walked by a
    //     new top-level walk that is given no page; an image XObject there is first replaced by
    //     a form that paints it over the annotation's rectangle (a failure after the image was
    //     made leaves the appearance as it was); then the page content is walked;
    //  every resource-level converter below this driver once on the page
    //     (ConvertResourceLevels);
    //  the page dictionary loses "AA";
    //  with "Part" above 1: a non-empty "PresSteps" fails the page with
    //     "pdfa.msg.err.pressteps" (at the page's number); an empty one is removed;
    //  the page's "Metadata" packet goes through XmpSchemaProcessor (kind 4, page);
    //  without settings or with "Part" below 4: PDFA_ResourceDictionaryCreator (203) runs on
    //     the page; an exception there is caught and the step counts as not made.
    // Host failures elsewhere raise _com_error.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelPage; }

    // The walk in progress (owned), none between walks.
    ContentIterator* GetCurrentWalk() const noexcept { return currentWalk_.get(); }

private:
    bool WalkAppearances(LeveledConverter* level, IQZK_Page* page);
    bool Walk(LeveledConverter* level, IQZK_FormXObject* form, IQZK_Page* page);

    std::unique_ptr<ContentIterator> currentWalk_;
};
