// The graphics-element driver of the PDF/A tree: every element of every page content,
// annotation appearance and nested content passes through its own list of element converters,
// in a fixed order built from the run's settings, for as long as the element exists.
#pragma once

#include "core/CGEIterator.h"

class PDFA_GEConverter : public CGEIterator
{
public:
    using CGEIterator::CGEIterator;

    // Builds the element list (once, when the page driver attaches this driver), in this order:
    // 312, 311, 309 (layers), 333, 301 to 308, 309 (marked content: only without
    // "AutoPDFAConformance" and with "Conformance" 0), 310, and 317 (only with "Part" 3 or
    // lower).  A context without settings reads as the settings' construction values.
    // Classes the plug-in does not have are passed over (trees/ConverterClasses.h).
    void Init() override;

    // One element: false for none or an object that is no IQZK_Element.  Gives the run's colour
    // manager the element's graphics state, then runs the list in
    // order, ANDing the answers, and stops after the converter that removed the element from
    // the content being walked; the first converter always runs.  When the removed element
    // was the last of its content, that converter and every later one get
    // OnLastElementRemoved (as CGEIterator does), while the content can still be edited.
    bool Convert(IUnknown* object) override;
};
