// Resource entries that no content uses.  Conversions give rewritten content new resources and
// leave the entries it named before in the resource dictionaries; a save drops them, so that a
// reader that checks every resource (whether used or not) sees only what the pages draw.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace qzk
{

// One entry taken out of a category dictionary (/XObject, /Font...) of a resource dictionary.
struct RemovedResource {
    QPDFObjectHandle category; // the dictionary the entry was in
    std::string key;
    QPDFObjectHandle value;
};

// The resource categories whose entries a content names, in the order ContentResourceNames
// holds them.
inline constexpr std::array<const char*, 7> kResourceCategoryKeys = {
    "/XObject", "/Shading", "/Pattern", "/ExtGState", "/ColorSpace", "/Font", "/Properties"};

// The names one content gives the resource operators (Do, sh, scn/SCN, gs, cs/CS, Tf, BDC/DP),
// decoded and per category, each list sorted without repeats.  The names of an inline image's
// dictionary count as colour space names (its /CS value, or the base of an /Indexed array, may
// be a resource; a name that is not one matches nothing).  Names inside strings, comments,
// dictionaries and inline image data name nothing.  ok is false when the content cannot be
// read whole (an unterminated string, a stray delimiter, an inline image without its end);
// the names then count for nothing.
struct ContentResourceNames {
    bool ok = false;
    std::array<std::vector<std::string>, kResourceCategoryKeys.size()> names;
};
ContentResourceNames ScanContentResourceNames(std::string_view content);

// Removes the entries of the categories XObject, Shading, Pattern, ExtGState, ColorSpace, Font and
// Properties that no content names.  Resource dictionaries are reached from their users: pages
// (inherited resources included), forms, tiling patterns, Type 3 fonts, annotation appearances
// and soft-mask groups; an entry stays when any user of its dictionary names it.  A dictionary is
// left as it is when a content that uses it cannot be decoded or read whole, when forms nest
// deeper than the content limit, or when anything other than the users found refers to it (or
// to its category dictionary).  The default colour spaces (/DefaultGray, /DefaultRGB,
// /DefaultCMYK) always stay: they stand for the device spaces.  Content streams are not changed.
// Returns what was removed, for RestoreResources.
std::vector<RemovedResource> RemoveUnusedResources(QPDF& pdf);

// Puts removed entries back (after the file is written, so the document in memory stays as the
// user left it).
void RestoreResources(const std::vector<RemovedResource>& removed);

} // namespace qzk
