// IQZK_Document::EnumFonts of the stand-in host: every font dictionary that the pages of a range
// draw with, found in their resources and in the resources of what those pages draw.
#pragma once

#include "host/IQZK.h"
#include "host/IQZK_Content.h"

namespace qzfonts
{

// Calls back each font of pages first..last (0-based, inclusive; clamped to the document) once
// per page that reaches it: the page's own Font resources, then those of its form XObjects,
// tiling patterns, Type 3 fonts and annotation appearance streams, depth first and each object
// once per page, no deeper than qz::limits::kMaxContentNesting.  A callback answering a stop
// ends the enumeration with S_OK; a failing callback ends it with its failure.
HRESULT EnumDocumentFonts(IQZK_Document* document, IQZK_FontEnumCallback* callback, LONG first,
                          LONG last, LONG flags);

} // namespace qzfonts
