/*
 * Answers requests for system fonts through the context's qzk interface: one override lists the
 * font files for a letter, the other has the host match a family and style and opens the file it
 * names. Without that interface they return an empty list or null.
 */
#include "fonts/PDFA_SystemFontCache.h"

#include "core/CConfig.h"
#include "fontdict/FF_Font.h"
#include "platform/bstr.h"

PDFA_SystemFontCache::PDFA_SystemFontCache(FT_LibraryRec_* library, CConfig* context)
    : PDFA_FontCache(library, std::u16string(), context)
{
}

std::u16string PDFA_SystemFontCache::GetFontFolder()
{
    return folder_;
}

std::vector<std::u16string> PDFA_SystemFontCache::ListFontFiles(char16_t letter)
{
    std::vector<std::u16string> files;
    if (!context_ || !context_->qzk || letter == 0) return files;
    Bstr paths;
    const char16_t prefix[2] = {letter, 0};
    CheckHr(context_->qzk->ListSystemFonts(prefix, paths.put()));
    const std::u16string_view all = paths.view();
    std::size_t start = 0;
    // The host's answer holds one path per line. A text of "a", an empty line and "b" gives two
    // files: empty pieces are dropped, and the last path needs no newline.
    while (start < all.size()) {
        std::size_t end = all.find(u'\n', start);
        if (end == std::u16string_view::npos) end = all.size();
        if (end > start) files.emplace_back(all.substr(start, end - start));
        start = end + 1;
    }
    return files;
}

FF_Font* PDFA_SystemFontCache::FindSubstitute(const std::string& family, bool bold, bool italic,
                                              std::string& name)
{
    if (!context_ || !context_->qzk) return nullptr;
    Bstr path;
    const std::u16string wide = qz::Utf8ToUtf16(family);
    if (CheckHr(context_->qzk->MatchSystemFont(wide.c_str(), bold, italic, path.put())) != S_OK ||
        path.view().empty())
        return nullptr;
    FF_Font* font = OpenFontFile(library_, std::u16string(path.view()), context_);
    // The caller's name is written only when the file opened, and stays as it was on a null
    // return.
    if (font) name = font->GetFamilyName();
    return font;
}
