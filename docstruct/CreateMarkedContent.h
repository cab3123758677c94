// Wraps the page content of a document that is not yet marked in marked content, for level "a":
// filled paths and images as "Figure" (with their bounding box, images also with their size in
// samples), text as "Span".  Its finishing step sets "Marked" in the catalog's "MarkInfo".
//
// Each text element gets a "Span" of its own, begun right before its showing operator and ended
// right after it.  Runs that span several text elements could cross the end of a text object
// (BT ... BDC ... ET BT ... EMC ET is not allowed), and a run still open when a figure comes
// would enclose that figure; one element per "Span" rules out both.
#pragma once

#include <cstdint>

#include "core/CBaseConverter.h"

class CreateMarkedContent : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~CreateMarkedContent() override = default;

    // First call pending, marking needed, no run open.
    void Init() override;
    // One element of a page's content (forms and patterns reached from it included; annotation
    // appearances and contents walked on their own are left alone).  False for an object that
    // is not an element; true otherwise.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelElement; }
    // Sets "Marked" true in the catalog's "MarkInfo" (made when missing or not a dictionary);
    // records the fix when it was not true.  Always true.
    bool Finish() override;

private:
    // The marking decision of the run, taken at the first element.
    void ReadMarkInfo();
    // Inserts the end element after the current element and closes the run.
    void CloseRun();
    // A new direct property dictionary with "BBox" = the element's bounding box.
    ComPtr<IQZS_Object> FigureProperties(IQZK_Element* element);

    std::uint8_t firstCall_ = 1;
    std::uint8_t markingNeeded_ = 1;
    std::uint8_t runOpen_ = 0;
    int runType_ = -1;
};
