// Render visibility callback that draws everything up to and including the last listed element
// in visiting order: the rasteriser's colour render of an element over what lies beneath it.
#pragma once

#include <vector>

#include "core/ElemPath.h"
#include "host/IQZK_Content.h"

class ElementCICallback : public cCoClassUnknownT<ElementCICallback, IQZK_CIVisibilityCallback>
{
public:
    // Takes one reference on every entry.
    explicit ElementCICallback(const std::vector<ElemPath*>& paths);

    // No path: hidden.  An empty list: visible.  Otherwise the last listed path L decides, by
    // visiting order: the element is visible when its path comes before L lexicographically,
    // equals L, is a prefix of L (an element that contains L) or has L as a prefix (an element
    // inside L).  Slots compare as unsigned numbers.  S_OK; written when visible is given.
    //
    // Comparing position by position instead would count an earlier element of a nested form
    // as later ([2, 7] against [3, 5]) and hide what was drawn before L.
    HRESULT IsVisible(const std::uint32_t* path, std::uint32_t count, void* reserved,
                      VARIANT_BOOL* visible) override;

private:
    std::vector<StubPtr<ElemPath>> paths_;
};
