// Parameter containers of the stand-in host: a typed tree of named items (dictionaries),
// arrays and single values, built empty or from a "CabTemplate" XML document.  A container is
// used by one thread at a time (its nodes take no lock).
#pragma once

#include <string_view>

#include "host/IAUX.h"

namespace qzhost
{

// An empty container (its root is a dictionary without items).
ComPtr<IAUX_Cab> CreateEmptyCab();

// A container for the root rootId of a CabTemplate document:
//   <CabTemplate>
//     <ItemSet id="S"> <Item id="Name" type="Int|Bool|String|IUnknown|Array|Dictionary"
//                            defVal="..." temp="true" itemSet="T"/> ... </ItemSet>
//     <Root type="Dictionary" id="R" itemSet="S"/>
//   </CabTemplate>
// An array's item set gives the shape of its items: one item without an id makes items of
// that type; otherwise every item is a dictionary of the set's items.
// Raises HostError(E_INVALIDARG) for malformed XML, an unknown root, item set or type, a bad
// default, or item sets that nest deeper than the limit (a cycle).
ComPtr<IAUX_Cab> CreateCabFromTemplate(std::string_view xml, std::u16string_view rootId);

// Whether the node was declared temp="true" in its template (a value kept only for a run).
// False for nodes that are not the stand-in's own.
bool IsTempItem(IAUX_CabNode* node);

} // namespace qzhost
