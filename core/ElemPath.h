// A copy of one content element's visit path (ContentIterator::GetElementPath) with the
// element's bounding box: what the rasteriser hands the render visibility callbacks to name the
// elements a render draws.
#pragma once

#include <cstdint>
#include <vector>

#include "core/PDFRect.h"
#include "platform/coclass.h"

class ElemPath : public cCoClassStub
{
public:
    // Copies count slots from slots (none when slots is null).
    ElemPath(const std::uint32_t* slots, std::uint32_t count, const PDFRect& bbox = {});

    std::uint32_t Count() const noexcept { return static_cast<std::uint32_t>(slots_.size()); }
    const std::uint32_t* Slots() const noexcept { return slots_.data(); }
    const PDFRect& BBox() const noexcept { return bbox_; }

private:
    std::vector<std::uint32_t> slots_;
    PDFRect bbox_;
};
