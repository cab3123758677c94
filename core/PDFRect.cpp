/*
 * Copies, clears, intersects, normalises and tests rectangles in the caller's own structures,
 * without shared state.
 */
#include "core/PDFRect.h"

#include <algorithm>
#include <utility>

PDFRect& CopyRect(PDFRect& dst, const PDFRect& src) noexcept
{
    dst = src;
    return dst;
}

PDFRect& ClearRect(PDFRect& r) noexcept
{
    r = PDFRect{};
    return r;
}

bool IntersectRect(PDFRect& a, const PDFRect& b) noexcept
{
    // Disjoint input leaves reversed edges: [0 0 10 10] with [20 0 30 10] stores x0 = 20, x1 = 10
    // and gives false. Normalising that would make a non-empty rectangle, so test the answer
    // first.
    a.x0 = std::max(a.x0, b.x0);
    a.x1 = std::min(a.x1, b.x1);
    a.y0 = std::max(a.y0, b.y0);
    a.y1 = std::min(a.y1, b.y1);
    return a.x0 <= a.x1 && a.y0 <= a.y1;
}

PDFRect& NormalizeRect(PDFRect& r) noexcept
{
    if (r.x0 > r.x1) std::swap(r.x0, r.x1);
    if (r.y0 > r.y1) std::swap(r.y0, r.y1);
    return r;
}

bool RectContains(const PDFRect& outer, const PDFRect& inner, int flags) noexcept
{
    if (flags & 1)
        return outer.x0 <= inner.x0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1 &&
               outer.y0 <= inner.y0;
    // In strict mode a shared edge is enough to fail, so a rectangle does not contain itself.
    return outer.x0 < inner.x0 && inner.x1 < outer.x1 && inner.y1 < outer.y1 && outer.y0 < inner.y0;
}

bool IsRectNonZero(const PDFRect& r) noexcept
{
    // `!(v == 0)` is true for a NaN, which counts as set.
    return !(r.x0 == 0) || !(r.y0 == 0) || !(r.x1 == 0) || !(r.y1 == 0);
}
