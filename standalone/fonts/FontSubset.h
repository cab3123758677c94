// Subsets of TrueType programs for the core library: the subset source that IQZK_Font::GetFontFile
// hands out with a TrueType program, and IQZK_Document::CreateFontSubset over it (hb-subset).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/IAUX.h"
#include "host/IQZK.h"
#include "host/IQZS.h"

namespace qzfonts
{

// Whether the bytes are a TrueType program with glyph outlines (an sfnt of version 1.0 or "true"
// with 'glyf', 'loca', 'head' and 'maxp' tables inside the data): the only programs a subset is
// cut from.  Bare CFF, OpenType with CFF outlines, Type 1 and collections are not.
bool IsSubsettableTrueType(const std::uint8_t* data, std::size_t size);

// A new subset source holding a copy of the program, with one reference that the caller owns;
// null when the program is not IsSubsettableTrueType.
IUnknown* NewSubsetSource(const std::uint8_t* data, std::size_t size);

// IQZK_Document::CreateFontSubset: a new indirect FlateDecode stream in the document (Length1 the
// program's length), usable as FontFile2, holding the source's program cut down to the glyphs of
// the set (glyph 0 is always kept with its outline, as are the components of kept composite
// glyphs).  Glyph ids
// do not change, every glyph name stays and the cmap table is copied whole, so the width arrays,
// CIDToGIDMap and encodings written for the whole program stay valid for the subset; the layout
// tables (GSUB, GPOS, GDEF...) that PDF consumers never read are dropped.  S_FALSE and null when
// no subset could be cut or the result has no outlines: such a program is never embedded.
// E_INVALIDARG for a source not made by NewSubsetSource (null included).  The four flag
// arguments are not used.
HRESULT CreateFontSubset(IQZK_Document* document, void* source, LONG, LONG, LONG,
                         IAUX_IntSet* glyphs, LONG, IQZS_Object** stream);

} // namespace qzfonts
