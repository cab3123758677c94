// The root of the PDF/X conversion tree.
#pragma once

#include "core/CBaseDocIterator.h"

class CDocIterator : public CBaseDocIterator
{
public:
    explicit CDocIterator(CConfig* context);
    ~CDocIterator() override;

    // The whole PDF/X conversion of a document:
    //  - a document with an XFA form, an encrypted one, or one that may not be modified is
    //    refused: "pdfa.msg.err.xfa", "pdfa.msg.err.preliminary.secured" and
    //    "pdfa.msg.err.preliminary.modify" as they apply, in that order; false, nothing runs;
    //  - otherwise the status "Converting document...", the document level, and, when that level
    //    is not empty, every page (a cancellation ends the loop; page status texts; progress),
    //    Finish of the whole tree (also after a cancellation), and the result status unless
    //    cancelled.  The AND of all results.
    //  After the document level the colour manager gets the target space of the output family
    //  and a limit of 8 bits per image component, except for PDF/X-4 (unless "Part" is 1),
    //  which has none.
    bool Convert(IUnknown* object) override;
};
