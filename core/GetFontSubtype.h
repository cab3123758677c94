// The subtype of a font as the content walk needs it: a composite font answers the subtype of its
// descendant, so that "Type3" is recognised whatever wraps it.
#pragma once

#include "host/IQZK_Content.h"

// The atom of the font dictionary's "Subtype" (0 when it has none); for a "Type0" font the
// "Subtype" of the first entry of its "DescendantFonts" array instead, or 0 when that is not an
// array, is empty or its first entry is not a dictionary.  No font gives 0.  A font without a
// dictionary raises _com_error(E_POINTER); failing host calls raise their error.
ATOM32 GetFontSubtype(IQZK_Font* font);
