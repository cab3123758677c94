/*
 * Puts a system font cache into the base locator's cache_ slot, at construction or, if the slot is
 * empty, when a folder is set.
 */
#include "fonts/PDFA_SystemFontResLocator.h"

#include "fonts/PDFA_SystemFontCache.h"

PDFA_SystemFontResLocator::PDFA_SystemFontResLocator(FT_LibraryRec_* library, CConfig* context)
    : PDFA_FontResLocator(library, context)
{
    cache_ = std::make_unique<PDFA_SystemFontCache>(library_, context_);
}

PDFA_SystemFontResLocator::~PDFA_SystemFontResLocator() = default;

void PDFA_SystemFontResLocator::SetFontFolder(std::u16string)
{
    if (!cache_) cache_ = std::make_unique<PDFA_SystemFontCache>(library_, context_);
}
