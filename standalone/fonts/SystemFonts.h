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

namespace qzfonts
{

// Paths of the font files with a family name that begins with prefix (ASCII letters compared
// without regard to case; empty: all), sorted, each file once.
std::vector<std::string> ListFontFiles(std::string_view prefix);

// The file fontconfig's rules choose for the family and style, when the rules know the family
// (the family itself or one of its aliases is installed); none when only a generic default
// (sans-serif, serif, monospace ...) would answer.
std::optional<std::string> MatchFontFile(std::string_view family, bool bold, bool italic);

// Appends a font dictionary's program to block: its embedded FontFile, FontFile2 or FontFile3
// (through a Type0 font's first descendant), decoded; else the file MatchFontFile substitutes
// for its /BaseFont (subset tag dropped; a style after "," or the last "-" gives bold and
// italic).  S_FALSE and nothing appended when there is neither.
HRESULT AppendFontProgram(QPDFObjectHandle font, IMemBlock* block);

} // namespace qzfonts
