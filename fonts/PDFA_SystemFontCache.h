// The font cache over the user's font list as the host knows it (on this host, fontconfig's
// list: the system's fonts and the user's own) in place of a single fonts folder.
#pragma once

#include "fonts/PDFA_FontCache.h"

class PDFA_SystemFontCache : public PDFA_FontCache
{
public:
    PDFA_SystemFontCache(FT_LibraryRec_* library, CConfig* context);
    // The system list has no single folder: empty unless one was given.
    std::u16string GetFontFolder() override;

protected:
    // The host's font files with a family beginning with the letter.
    std::vector<std::u16string> ListFontFiles(char16_t letter) override;
    // The font the host's substitution rules choose for the family (IQZK_Library).
    FF_Font* FindSubstitute(const std::string& family, bool bold, bool italic,
                            std::string& name) override;
};
