// The stand-in host's "UIX" (UI framework) and "QZJ" (image library) extension objects.
// The UI library answers IUIX_Library with what set-up and the dialogs use of it; the image
// library answers IQZJ_Library, on which the plug-in calls nothing.
#pragma once

#include "host/IQZJ.h"
#include "host/IUIX.h"

namespace qzhost
{

ComPtr<IUIX_Library> CreateUiLibrary();
ComPtr<IQZJ_Library> CreateImageLibrary();

} // namespace qzhost
