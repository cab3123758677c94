// Rebuilding the page tree of a damaged file from the page objects that survived.
#pragma once

#include <cstddef>

#include <qpdf/QPDF.hh>

namespace qzk
{

// What the catalog's /Pages is: a tree qpdf walks to at least one page, one it walks to none,
// or none it can walk (missing, not a dictionary, or qpdf fails on it).  Never throws for a
// damaged tree (that is kUnusable).
enum class PageTreeState { kUsable, kEmpty, kUnusable };
PageTreeState CheckPageTree(QPDF& pdf);

// Replaces the catalog's page tree by a new one made of the document's page objects (indirect
// dictionaries whose /Type is /Page), and gives how many pages it holds.  Meant for a file
// whose tree is missing or unusable; the caller decides that (CheckPageTree).
//
// Order: the first page that the linearization dictionary names (/O) comes first; pages whose
// /Parent chain still reaches a surviving intermediate node keep the order of that node's
// /Kids, as one run; runs and lone pages follow by the lowest object number they hold.
// The new tree is flat: one indirect /Pages root with every page as a kid, each page's /Parent
// pointing at it.  /MediaBox, /Resources, /Rotate and /CropBox that a page inherited from a
// surviving node are copied onto the page first; what came from the lost part of the tree is
// gone, and the page keeps what it has itself (the page box defaults apply).
//
// Only the QPDF in memory changes; a warning is recorded on it, so that the document counts as
// repaired (its save flags ask for a full rewrite).  With no page object at all nothing changes
// and 0 is returned.
std::size_t RebuildPageTree(QPDF& pdf);

} // namespace qzk
