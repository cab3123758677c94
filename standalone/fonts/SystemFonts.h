// The user's font list as fontconfig gives it (the system's fonts and the user's own, after
// the user's configuration), for the core library's system-font calls.  Safe to call from any
// thread: fontconfig is used under one lock.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/IAUX.h"

struct _FcConfig;

namespace qzfonts
{

// Paths of the font files with a family name that begins with prefix (ASCII letters compared
// without regard to case; empty: all), sorted, each file once.
std::vector<std::string> ListFontFiles(std::string_view prefix);

// The file fontconfig's rules choose for the family and style, when the rules know the family
// (the family itself or one of its aliases is installed); none when only a generic default
// (sans-serif, serif, monospace ...) would answer.
std::optional<std::string> MatchFontFile(std::string_view family, bool bold, bool italic);

// The installed face that stands in for one of the standard 14 fonts.
struct StandardFace {
    const char* family;
    const char* style;
    const char* format; // fontconfig's font format
    const char* file;   // the file's name in the package that installs it
};

// The face substituted for a standard 14 name (exactly as the standard spells it): Liberation
// Sans, Serif and Mono (TrueType, metric-compatible) for Helvetica, Times and Courier in the
// matching style, Standard Symbols PS and D050000L (Type 1, the same glyph names and codes) for
// Symbol and ZapfDingbats.  None for any other name.
std::optional<StandardFace> StandardSubstitute(std::string_view baseFont);

// The file of that face among the fonts of a fontconfig configuration (null: the user's):
// family, style and format compared exactly, so no alias rule and no other installed font
// changes the face.  Of several files with the face, the one with the package's file name is
// taken (a clear-text Type 1 program rather than a binary copy), then the first path in byte
// order.  None for other names or when the face is not installed.
std::optional<std::string> StandardFontFile(std::string_view baseFont, _FcConfig* config = nullptr);

// Appends a font dictionary's program to block: its embedded FontFile, FontFile2 or FontFile3
// (through a Type0 font's first descendant), decoded; else, by its /BaseFont with the subset
// tag dropped, the StandardFontFile of a standard 14 name or the file MatchFontFile
// substitutes for another (a style after "," or the last "-" gives bold and italic).
// S_FALSE and nothing appended when there is neither.
HRESULT AppendFontProgram(QPDFObjectHandle font, IMemBlock* block);

} // namespace qzfonts
