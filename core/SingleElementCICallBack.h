// Render visibility callback that draws only the listed elements, the elements that contain
// them (the forms that draw them) and the elements inside them: the rasteriser's coverage
// render of the elements it replaces.
#pragma once

#include <vector>

#include "core/ElemPath.h"
#include "host/IQZK_Content.h"

class SingleElementCICallBack
    : public cCoClassUnknownT<SingleElementCICallBack, IQZK_CIVisibilityCallback>
{
public:
    // Takes one reference on every entry (null entries are kept and never match).
    explicit SingleElementCICallBack(const std::vector<ElemPath*>& paths);

    // Visible when path is given, its count is not 0 and some listed path agrees with it at
    // every position both have (one is a prefix of the other).  An empty list hides everything.
    // S_OK; the answer is written when visible is given.
    HRESULT IsVisible(const std::uint32_t* path, std::uint32_t count, void* reserved,
                      VARIANT_BOOL* visible) override;

private:
    std::vector<StubPtr<ElemPath>> paths_;
};
