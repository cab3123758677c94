// Colour management of the stand-in core library (IQZK_ColorManagement).
#pragma once

#include <cstddef>

#include "host/IQZK.h"

namespace qzk
{

ComPtr<IQZK_ColorManagement> NewColorManagement();

// Opens ICC profile bytes (copied) with lcms2; throws HostError(E_FAIL) when they are no
// profile it can read.
ComPtr<IQZK_ColorProfile> OpenIccProfile(const BYTE* data, std::size_t size);

} // namespace qzk
