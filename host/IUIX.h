// UI framework of the host's "UIX" extension.  Declarations only.
// The extension object is held by the plug-in from set-up on; the dialog interfaces and the
// library's methods are declared here as the dialogs come to use them.
#pragma once

#include "host/fwd.h"

struct IUIX_Library : IUnknown {
};
QZ_DECLARE_IID(IUIX_Library, "AFEEBAB0-A41B-417E-949C-AA1F95842B30");
