// The structural repair of one font that text uses, before the font converter's per-font
// checks: whether a font needs it (FontNeedsConversion) and carrying it out (ConvertFont).
//  - a font without embedded program gets a new font built around the whole program the host
//    supplies for it (a simple font, or an Identity-H font for a TrueType program and an
//    encoding outside MacRomanEncoding / WinAnsiEncoding);
//  - an embedded OpenType (CFF-outline) program is re-stored as bare CFF data (PDF/A-1,
//    PDF/X-1a, PDF/X-3), and a TrueType program filed as FontFile3 /OpenType moves to FontFile2;
//  - a simple TrueType font whose encoding is neither MacRomanEncoding nor WinAnsiEncoding (or
//    has Differences), or a symbolic one whose program has other than one cmap subtable under
//    PDF/A-1 and PDF/X-4, is rebuilt as an Identity-H font.
// Results are cached by font id in the translator's resource cache for the whole run, so every
// element of one font ends with the same font.  Nothing is reported here.  A failing host call
// raises _com_error; nothing is caught.
#pragma once

#include <cstdint>

#include "host/IQZK.h"
#include "host/IQZK_Content.h"

class FF_Font;
class PDFA_FontResLocator;
class PDFA_ResTranslator;

// What ConvertFont did; the caller clears it before the call.
struct FontConversionResult {
    std::uint8_t substituted = 0;     // a new font made from a host-supplied program
    std::uint8_t programReplaced = 0; // the program entry changed (FontFile3 moved, or re-stored)
    std::uint8_t reencodedForDifferences = 0; // a TrueType font with Differences rebuilt
    std::uint64_t handle = 0; // with substituted: what the locator handed with the program
};

// Whether the font (borrowed) needs any of the repairs above, with the program opened from its
// embedded stream (null when none could be opened).  The settings come from the translator's
// context; `part` and `conformance` are the caller's view and do not change the answer.
bool FontNeedsConversion(PDFA_ResTranslator& translator, IQZK_Font* font, FF_Font* program,
                         std::int32_t part, std::int32_t conformance);

// The font text of the font id should use from now on (the same font, a rebuilt one or a
// substitute); null when the translator has no target document or the id gives no font.
// `program` as for FontNeedsConversion (kept by the caller); `locator` supplies the host's
// program for fonts without one (may be null: no substitution).
ComPtr<IQZK_Font> ConvertFont(PDFA_ResTranslator& translator, std::int32_t fontId, FF_Font* program,
                              PDFA_FontResLocator* locator, FontConversionResult& result,
                              std::int32_t part);

// Inserts or replaces the translator's cache entry of a font id.
void SetConvertedFont(PDFA_ResTranslator& translator, std::int32_t fontId, ComPtr<IUnknown> object);
