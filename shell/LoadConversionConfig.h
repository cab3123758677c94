// Filling the conversion context of a run from the options and the plug-in's host services.
#pragma once

#include "host/IAUX.h"

class CConfig;
class PDFA_Plugin;

// Fills a freshly constructed context for a run:
//  - E_INVALIDARG for missing options or plug-in, leaving the context untouched;
//  - the context takes the options pointer, new settings read from the options (a temporary
//    context constructed from the options reads them), and no report, translator state, font
//    locator, save flags or done-set;
//  - with startFreeType, the context's FreeType library is started (a failure leaves it empty);
//  - the host services are taken from the plug-in, each with a reference, in the order
//    auxiliary, application, core, UI, structure, image, file-system library; the first one the
//    plug-in lacks ends the loading with E_INVALIDARG (those taken so far stay).
// An option that cannot be read raises _com_error naming it (ConverterParams::ReadFromParams);
// the context is then untouched.
HRESULT LoadConversionConfig(IAUX_Cab* options, PDFA_Plugin* plugin, CConfig* context,
                             bool startFreeType);
