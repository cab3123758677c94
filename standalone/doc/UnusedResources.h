// Resource entries that no content uses.  Conversions give rewritten content new resources and
// leave the entries it named before in the resource dictionaries; a save drops them, so that a
// reader that checks every resource (whether used or not) sees only what the pages draw.
#pragma once

#include <string>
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
