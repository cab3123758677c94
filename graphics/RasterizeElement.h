// The element rasteriser: replaces one graphics element of a page walk by an image of what it
// paints, rendered through the host at the run's "RasterDPI".
#pragma once

#include <cstdint>

#include "host/IAUX.h"
#include "host/IQZK.h"
#include "host/IQZK_Content.h"
#include "host/IQZS.h"

class CConfig;
class ContentIterator;

// document and element are borrowed (the caller keeps its references).
//
// Replaces the iterator's current element (element) by an image element drawn before it: the
// page as stored rendered over the element's pixel rectangle at "RasterDPI" up to and including
// the element (so what lies beneath shows through where the element is partly transparent),
// with a stencil mask that keeps only the pixels the element itself covers.
//
// status is set to true on entry and cleared only when the element's area is less than one
// pixel wide or high (the caller may then remove it).  Answers true when the element was
// replaced.  False leaves the element and its content exactly as they were (its content is only
// marked changed): no iterator, path, page or document; a walk whose root is not a page (an
// annotation appearance, a pattern or a glyph walk); an area larger than
// qz::limits::kMaxRasterBytes allows; a colour render that fails; a CMYK output model whose
// image cannot be converted.  A failing coverage render only leaves the image without a mask.
// Host failures before the element is replaced raise _com_error and change nothing either.
bool RasterizeElement(IQZK_Document* document, IQZK_Element* element, ContentIterator* iterator,
                      CConfig* context, bool& status);

// The stencil mask of a coverage rendering (4 bytes per pixel, the fourth the coverage): a new
// 1-bit ImageMask stream (FlateDecode) of the document whose bit is 1, hiding the image pixel,
// where the coverage is below 2.  Rows are padded to whole bytes.  None without a document.
ComPtr<IQZS_Object> CreateElementMask(IMemBlock* alpha, IQZK_Document* document, CConfig* context,
                                      std::int32_t width, std::int32_t height);
