// Questions about a PDF font asked through the host: its descriptor and flags, whether it is
// composite, embedded, subset, symbolic or one of the standard 14 fonts, whether it has a
// ToUnicode map, and whether the dictionary is a usable font.  The subtype (looking through a
// Type0 font to its descendant) is GetFontSubtype (core/GetFontSubtype.h).
//
// Every function takes the font borrowed (the caller keeps its reference); without a font it
// answers false, 0 or null.  A failing host call raises _com_error; a font without a dictionary
// raises _com_error(E_POINTER).
#pragma once

#include <cstdint>
#include <string>

#include "core/GetFontSubtype.h"
#include "host/IQZK_Content.h"
#include "host/IQZS.h"

// /Subtype is Type0.
bool IsType0Font(IQZK_Font* font);
// The /FontDescriptor of the first descendant of a Type0 font (none when /DescendantFonts has no
// dictionary item), else the font dictionary's own.
ComPtr<IQZS_Object> GetFontDescriptor(IQZK_Font* font);
// The descriptor's /Flags; 0 without a descriptor.
std::int32_t GetFontFlags(IQZK_Font* font);
// Sets /FontDescriptor on the first descendant of a Type0 font (which must be a dictionary) or
// on the font dictionary, and answers the descriptor; null and nothing set when the font or
// descriptor is missing, the descriptor is no dictionary, or a Type0 font has no dictionary
// descendant.
ComPtr<IQZS_Object> SetFontDescriptor(IQZK_Font* font, IQZS_Object* descriptor);
// The descriptor has /FontFile, /FontFile2 or /FontFile3.
bool IsFontEmbedded(IQZK_Font* font);
// The font dictionary has /ToUnicode.
bool HasToUnicode(IQZK_Font* font);
// The font's name is exactly one of the 14 standard font names.
bool IsStandard14Font(IQZK_Font* font);
// The first plus sign of the font's name, or of the descriptor's /FontName, is at index 6, or
// the descriptor has /CharSet or /CIDSet.
bool IsSubsetFont(IQZK_Font* font);
// The descriptor's Symbolic flag (4) when /Flags is non-zero; otherwise whether the font's name
// is "Symbol" or "ZapfDingbats".
bool IsSymbolicFont(IQZK_Font* font);
// /Type is Font; with requireKnownSubtype, GetFontSubtype must also be Type1, TrueType,
// CIDFontType0, CIDFontType2 or Type3.
bool IsFontDictionary(IQZK_Font* font, bool requireKnownSubtype);

// The font's name as the host reports it (UTF-8); empty without a font.
std::string FontNameOf(IQZK_Font* font);
