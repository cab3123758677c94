// A page box with the defaults of the page-box converters: the trim, bleed and art boxes fall
// back to the crop box, the crop box to the media box.
#pragma once

#include "core/PDFRect.h"
#include "host/IQZS.h"

// Box type 0 reads "MediaBox"; 1 "CropBox", else "MediaBox"; 2, 3 and 4 "BleedBox", "TrimBox"
// or "ArtBox", else "CropBox" (never "MediaBox").  "MediaBox" and "CropBox" are inherited
// through "Parent".  True, with *out normalised, when an array of four numbers was found; false
// (and *out unchanged) for another box type or when nothing was found.
bool ReadPageBoxWithDefault(IQZS_Object* pageDict, int boxType, PDFRect* out);
