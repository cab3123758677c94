/*
 * Answers visibility queries by comparing the queried path with the stored ones over their common
 * length, stopping at the first match.
 */
#include "core/SingleElementCICallBack.h"

#include <algorithm>

SingleElementCICallBack::SingleElementCICallBack(const std::vector<ElemPath*>& paths)
{
    paths_.reserve(paths.size());
    for (ElemPath* p : paths)
        paths_.emplace_back(p);
}

HRESULT SingleElementCICallBack::IsVisible(const std::uint32_t* path, std::uint32_t count, void*,
                                           VARIANT_BOOL* visible)
{
    bool show = false;
    if (path && count != 0) {
        for (const StubPtr<ElemPath>& stored : paths_) {
            if (!stored) continue;
            // Only the shared positions count: a stored {2,5} shows {2} and {2,5,7} but not {2,6}.
            // A stored path of count 0 matches any non-empty path.
            const std::uint32_t n = std::min(count, stored->Count());
            if (std::equal(path, path + n, stored->Slots())) {
                show = true;
                break;
            }
        }
    }
    if (visible) *visible = show ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}
