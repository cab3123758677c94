#include "core/ElementCICallback.h"

#include <algorithm>

ElementCICallback::ElementCICallback(const std::vector<ElemPath*>& paths)
{
    paths_.reserve(paths.size());
    for (ElemPath* p : paths)
        paths_.emplace_back(p);
}

HRESULT ElementCICallback::IsVisible(const std::uint32_t* path, std::uint32_t count, void*,
                                     VARIANT_BOOL* visible)
{
    bool show;
    if (!path)
        show = false;
    else if (paths_.empty() || !paths_.back())
        show = true;
    else {
        const ElemPath& last = *paths_.back();
        const std::uint32_t n = std::min(count, last.Count());
        const std::uint32_t* slots = last.Slots();
        // The first position where the two differ decides; a common prefix (one path inside
        // or around the other) counts as not later.
        const auto diff = std::mismatch(path, path + n, slots);
        show = diff.first == path + n || *diff.first < *diff.second;
    }
    if (visible) *visible = show ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}
