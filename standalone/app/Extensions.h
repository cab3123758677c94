// The stand-in host's "QZJ" (image library) extension object; it answers IQZJ_Library, on which
// the plug-in calls nothing.  The "UIX" extension is the UI framework of standalone/ui/.
#pragma once

#include "host/IQZJ.h"

namespace qzhost
{

ComPtr<IQZJ_Library> CreateImageLibrary();

} // namespace qzhost
