// Colour management of the stand-in core library (IQZK_ColorManagement).
#pragma once

#include <cstddef>
#include <vector>

#include "host/IQZK.h"

namespace qzk
{

ComPtr<IQZK_ColorManagement> NewColorManagement();

// Opens ICC profile bytes (copied) with lcms2; throws HostError(E_FAIL) when they are no
// profile it can read.
ComPtr<IQZK_ColorProfile> OpenIccProfile(const BYTE* data, std::size_t size);

// The bytes of the default profile of a family (QZK_FAMILY_GRAY, _RGB, _CMYK): the first
// listed profile of that family; empty when the list has none.
std::vector<BYTE> DefaultProfileBytes(LONG family);

} // namespace qzk
