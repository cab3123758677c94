// The PDF/X output intent: the catalog's "OutputIntents" replaced by one GTS_PDFX intent that
// embeds the CMYK profile the "Profile" setting names, and the run's output colour model.
#pragma once

#include "core/CBaseConverter.h"

class CPDFX_OuputIntent : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~CPDFX_OuputIntent() override = default;

    // Replaces every output intent with a new GTS_PDFX one and records the fix
    // "pdfa.msg.fix.io.set".  "SWOP" takes the host's default CMYK profile, another setting the
    // last listed profile whose name contains it.  False when the context has no (or an empty)
    // profile list, the object is no document, no profile can be found (the document is left
    // unchanged then and the error "pdfa.msg.err.io.no_profile" is recorded), or a host call
    // failed.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelDocument; }
};
