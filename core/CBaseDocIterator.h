// The document level driver skeleton of the PDF/X tree: a root that holds a page iterator,
// which holds a graphics-element iterator, so that converters added to the root sort themselves
// into the document, page and element levels.
#pragma once

#include "core/LeveledConverter.h"

class CBaseDocIterator : public LeveledConverter
{
public:
    // Identifier 100; a CPageIterator (200) under the root and a CGEIterator (300) under it.
    explicit CBaseDocIterator(CConfig* context);
    ~CBaseDocIterator() override;

    // The plain document run: keeps the document (false when the object is none or no
    // document), runs the document level, gives the colour manager the target space of the
    // output family (its bits limit unchanged) and, when that level is not empty, every page
    // through the sub-levels (progress (i + 1) / n, no cancellation test, no status text), then
    // Finish of the whole tree.  The AND of all results.
    bool Convert(IUnknown* object) override;
    // The kept document (a new reference).
    ComPtr<IQZK_Document> GetDocument() override { return document_; }

protected:
    // Takes the document from object; false when it is none or not a document.
    bool KeepDocument(IUnknown* object);
    // Sets the monitor's text to the host's text for a status identifier (nothing when there is
    // no monitor, or the identifier has no name).
    void SetStatus(ATOM32 statusId);
    // The status of page i (from 0): "Converting page %1..." or, in run mode 3 for a document
    // with a file title, "%2: Converting page %1...".
    void SetPageStatus(LONG index);

    ComPtr<IQZK_Document> document_;
};
