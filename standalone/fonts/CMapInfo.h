// The character collection a Type 0 font's CMap names, for IQZK_Font::GetCIDSystemInfo.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <optional>
#include <string>
#include <string_view>

namespace qzfonts
{

struct CMapCollection {
    std::optional<std::string> registry; // none when the CMap gives no Registry text
    std::optional<std::string> ordering;
    long long supplement = 0;
};

// The registry and ordering of a predefined CMap name (without the slash): Adobe-GB1,
// Adobe-CNS1, Adobe-Japan1, Adobe-Korea1 or Adobe-Identity, supplement 0; none for a name that
// is not one of the predefined CMaps.
std::optional<CMapCollection> PredefinedCMapCollection(std::string_view name);

// The collection of a Type 0 font dictionary's Encoding: a predefined name as above, or the
// /CIDSystemInfo dictionary of an embedded CMap stream (a one-element array counts as its
// element).  None for any other font or encoding.
std::optional<CMapCollection> FontCMapCollection(QPDFObjectHandle font);

} // namespace qzfonts
