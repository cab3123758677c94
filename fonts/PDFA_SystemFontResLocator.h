// The locator every conversion run creates: its cache is the system font cache.  The run owns
// it, stores it in the context's font-locator field and destroys it when the run ends.
#pragma once

#include "fonts/PDFA_FontResLocator.h"

class PDFA_SystemFontResLocator : public PDFA_FontResLocator
{
public:
    // References the library and creates the system font cache on the same library and context.
    PDFA_SystemFontResLocator(FT_LibraryRec_* library, CConfig* context);
    ~PDFA_SystemFontResLocator() override;
    // Creates the system cache when there is none; the folder is not used.
    void SetFontFolder(std::u16string folder) override;
};
