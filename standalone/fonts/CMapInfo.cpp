/*
 * Tells which character collection a Type 0 font's codes select from, working on the font
 * dictionary alone. FontCMapCollection branches on the kind of /Encoding: a name goes through
 * PredefinedCMapCollection and its fixed table, while a stream has its own /CIDSystemInfo read.
 * Input of an unexpected type gives an empty optional instead of an error, so a caller must test
 * the result before using it. The functions keep no state between calls.
 */
#include "standalone/fonts/CMapInfo.h"

#include <algorithm>
#include <array>

namespace qzfonts
{
namespace
{
// Both views point at string literals, so they stay valid for the life of the program.
struct Predefined {
    std::string_view name;
    std::string_view ordering;
};

// The predefined CMaps of the PDF standard and their character collections (registry Adobe).
constexpr std::array<Predefined, 61> kPredefined = {{
    {"GB-EUC-H", "GB1"},
    {"GB-EUC-V", "GB1"},
    {"GBpc-EUC-H", "GB1"},
    {"GBpc-EUC-V", "GB1"},
    {"GBK-EUC-H", "GB1"},
    {"GBK-EUC-V", "GB1"},
    {"GBKp-EUC-H", "GB1"},
    {"GBKp-EUC-V", "GB1"},
    {"GBK2K-H", "GB1"},
    {"GBK2K-V", "GB1"},
    {"UniGB-UCS2-H", "GB1"},
    {"UniGB-UCS2-V", "GB1"},
    {"UniGB-UTF16-H", "GB1"},
    {"UniGB-UTF16-V", "GB1"},
    {"B5pc-H", "CNS1"},
    {"B5pc-V", "CNS1"},
    {"HKscs-B5-H", "CNS1"},
    {"HKscs-B5-V", "CNS1"},
    {"ETen-B5-H", "CNS1"},
    {"ETen-B5-V", "CNS1"},
    {"ETenms-B5-H", "CNS1"},
    {"ETenms-B5-V", "CNS1"},
    {"CNS-EUC-H", "CNS1"},
    {"CNS-EUC-V", "CNS1"},
    {"UniCNS-UCS2-H", "CNS1"},
    {"UniCNS-UCS2-V", "CNS1"},
    {"UniCNS-UTF16-H", "CNS1"},
    {"UniCNS-UTF16-V", "CNS1"},
    {"83pv-RKSJ-H", "Japan1"},
    {"90ms-RKSJ-H", "Japan1"},
    {"90ms-RKSJ-V", "Japan1"},
    {"90msp-RKSJ-H", "Japan1"},
    {"90msp-RKSJ-V", "Japan1"},
    {"90pv-RKSJ-H", "Japan1"},
    {"Add-RKSJ-H", "Japan1"},
    {"Add-RKSJ-V", "Japan1"},
    {"EUC-H", "Japan1"},
    {"EUC-V", "Japan1"},
    {"Ext-RKSJ-H", "Japan1"},
    {"Ext-RKSJ-V", "Japan1"},
    {"H", "Japan1"},
    {"V", "Japan1"},
    {"UniJIS-UCS2-H", "Japan1"},
    {"UniJIS-UCS2-V", "Japan1"},
    {"UniJIS-UCS2-HW-H", "Japan1"},
    {"UniJIS-UCS2-HW-V", "Japan1"},
    {"UniJIS-UTF16-H", "Japan1"},
    {"UniJIS-UTF16-V", "Japan1"},
    {"KSC-EUC-H", "Korea1"},
    {"KSC-EUC-V", "Korea1"},
    {"KSCms-UHC-H", "Korea1"},
    {"KSCms-UHC-V", "Korea1"},
    {"KSCms-UHC-HW-H", "Korea1"},
    {"KSCms-UHC-HW-V", "Korea1"},
    {"KSCpc-EUC-H", "Korea1"},
    {"UniKS-UCS2-H", "Korea1"},
    {"UniKS-UCS2-V", "Korea1"},
    {"UniKS-UTF16-H", "Korea1"},
    {"UniKS-UTF16-V", "Korea1"},
    {"Identity-H", "Identity"},
    {"Identity-V", "Identity"},
}};

// An absent or non-string value gives none, which keeps it distinct from a string that is present
// but empty.
std::optional<std::string> Text(QPDFObjectHandle h)
{
    if (!h.isString()) return std::nullopt;
    return h.getUTF8Value();
}
} // namespace

std::optional<CMapCollection> PredefinedCMapCollection(std::string_view name)
{
    // The match is exact and case-sensitive, so "H" finds only the entry "H" and not the longer
    // names ending in it.
    auto it = std::find_if(kPredefined.begin(), kPredefined.end(),
                           [&](const Predefined& p) { return p.name == name; });
    if (it == kPredefined.end()) return std::nullopt;
    CMapCollection c;
    c.registry = "Adobe";
    c.ordering = std::string(it->ordering);
    return c;
}

std::optional<CMapCollection> FontCMapCollection(QPDFObjectHandle font)
{
    if (!font.isDictionary()) return std::nullopt;
    QPDFObjectHandle subtype = font.getKey("/Subtype");
    if (!subtype.isName() || subtype.getName() != "/Type0") return std::nullopt;
    QPDFObjectHandle enc = font.getKey("/Encoding");
    // The table holds names without the slash: "/GBK-EUC-H" is looked up as "GBK-EUC-H" and gives
    // ordering GB1. The view refers to a temporary string that lives until this statement ends,
    // which is enough because the result owns its text.
    if (enc.isName()) return PredefinedCMapCollection(std::string_view(enc.getName()).substr(1));
    if (!enc.isStream()) return std::nullopt;
    QPDFObjectHandle info = enc.getDict().getKey("/CIDSystemInfo");
    // An array of any other length stays an array and is turned away by the dictionary check
    // below.
    if (info.isArray() && info.getArrayNItems() == 1) info = info.getArrayItem(0);
    if (!info.isDictionary()) return std::nullopt;
    CMapCollection c;
    // A dictionary lacking either text still yields a collection, with that member left unset.
    c.registry = Text(info.getKey("/Registry"));
    c.ordering = Text(info.getKey("/Ordering"));
    QPDFObjectHandle s = info.getKey("/Supplement");
    // Without an integer here the supplement keeps its default of 0.
    if (s.isInteger()) c.supplement = s.getIntValue();
    return c;
}

} // namespace qzfonts
