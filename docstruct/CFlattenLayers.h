// Flattens optional content where the standard has no layers (PDF/A-1, PDF/X-1a, PDF/X-3):
// content of hidden layers leaves the page, content of visible layers stays and loses only the
// optional-content markers around it, and the finishing step removes "OCProperties".
//
// Visibility comes from the run's optional-content context (the editor's view), else from a
// new context over the document's default configuration.
//
// Beyond the plain rules, each a guard against losing or revealing content:
//  - every content (a page's, each form's, each pattern's) has a nesting stack of its own, so
//    that a content whose markers do not balance cannot hide or unmark the next one;
//  - marked content nested inside a visible layer keeps its markers (they may carry the
//    "MCID" that the structure tree refers to); only the layer's own markers go;
//  - "OCProperties" is removed only when the run flattened: were it removed while hidden
//    content stayed on the pages, that content would show.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "core/CBaseConverter.h"
#include "host/IQZK_Content.h"

class CFlattenLayers : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~CFlattenLayers() override = default;

    // Not active, the decision pending, the optional-content context released.
    void Init() override;
    // One element: removed when it lies in a hidden layer (or is an XObject whose own "OC" is
    // hidden), or when it is an optional-content marker.  False for an object that is not an
    // element; true otherwise.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelElement; }
    // The end of a content: its nesting stack goes.
    bool OnContentEnd(IUnknown* contentOwner) override;
    // When this run flattened (a PDF/X run, or "Part" still 1), "OCProperties" is removed
    // ("Flattened optional contents").  Always true.
    bool Finish() override;

private:
    // Decides once per run, at the first element (or at Finish when no element came), whether
    // the run flattens, and takes the optional-content context.  A run that must flatten but
    // gets no context raises _com_error: it cannot give the file the standard asks for, and
    // removing "OCProperties" without flattening would show the hidden content.
    void Prepare();
    // The nesting stack of the content the walk is in now (a new one for a content not met
    // yet; the stacks of contents nested in it, which have ended, go).
    std::deque<std::uint16_t>& CurrentStack();
    bool XObjectHidden(IQZK_Element* element, long type);

    std::uint8_t active_ = 0;
    std::uint8_t firstCall_ = 1;
    ComPtr<IQZK_OCContext> ocContext_;
    // One nesting stack per content being walked, innermost last, each keyed by the content's
    // element list (held, so that its identity cannot pass to another list meanwhile).
    // Entries: low byte the drop-marker flag, high byte the hidden flag.
    std::vector<std::pair<ComPtr<IQZK_ElementList>, std::deque<std::uint16_t>>> stacks_;
};
