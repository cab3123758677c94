// Image library of the host's "QZJ" extension.  Declarations only.
// Set-up obtains and keeps the extension object and the conversion context hands it on; the
// plug-in calls none of its methods, so the interface declares none.
#pragma once

#include "host/fwd.h"

struct IQZJ_Library : IUnknown {
};
QZ_DECLARE_IID(IQZJ_Library, "3868AEF7-6AE1-4048-AEE4-D308B0C04AEA");
