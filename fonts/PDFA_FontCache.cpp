/*
 * Finds a font file in one folder by family plus either a style name or bold and italic flags, and
 * opens it for the caller. Both look-ups go through FindEntry, which first has ScanFontFolder read
 * the files whose names begin with the family's first letter and then searches entries_. The
 * entries hold names and flags but no open font, so a hit opens the file once more from its path.
 * When nothing matches, two short family names are retried under longer ones before FindSubstitute
 * is asked.
 */
#include "fonts/PDFA_FontCache.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "fontdict/FF_Font.h"
#include "platform/bstr.h"

PDFA_FontCache::PDFA_FontCache(FT_LibraryRec_* library, std::u16string folder, CConfig* context)
    : context_(context), folder_(std::move(folder))
{
    // The cache takes a reference of its own, so the library stays alive even if its creator lets
    // go first. If that fails, library_ stays null and the destructor releases nothing.
    if (library && FT_Reference_Library(library) == FT_Err_Ok) library_ = library;
}

PDFA_FontCache::~PDFA_FontCache()
{
    if (library_) FT_Done_Library(library_);
}

std::u16string PDFA_FontCache::GetFontFolder()
{
    return folder_;
}

char16_t FirstLetterOf(const std::string& family)
{
    if (family.empty()) return 0;
    const std::u16string wide = qz::Utf8ToUtf16(family);
    // A family that decodes to nothing falls back on its first byte. The cast through unsigned
    // char keeps a byte such as 0xE9 at 233 instead of letting it go negative first.
    return wide.empty() ? char16_t(static_cast<unsigned char>(family[0])) : wide[0];
}

namespace
{
char16_t Fold(char16_t c)
{
    // Only ASCII capitals are folded; an accented capital matches just itself.
    return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
}
} // namespace

std::vector<std::u16string> PDFA_FontCache::ListFontFiles(char16_t letter)
{
    std::vector<std::u16string> files;
    const std::u16string folder = GetFontFolder();
    if (folder.empty()) return files;
    std::error_code ec;
    std::filesystem::directory_iterator it(std::filesystem::path(qz::Utf16ToUtf8(folder)), ec), end;
    // The error_code forms do not throw: a folder that cannot be opened gives an empty list, and
    // an error midway ends the listing.
    for (; !ec && it != end; it.increment(ec)) {
        const std::u16string name = qz::Utf8ToUtf16(it->path().filename().string());
        if (!name.empty() && Fold(name[0]) == Fold(letter))
            files.push_back(qz::Utf8ToUtf16(it->path().string()));
    }
    // Directory order is unspecified, and the first matching entry wins a look-up, so sorting
    // keeps the choice repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

void PDFA_FontCache::ScanFontFolder(char16_t letter)
{
    if (scanned_.count(letter)) return;
    for (auto& path : ListFontFiles(letter)) {
        // Letters that differ only in case list the same files; each file is one entry.
        if (std::any_of(entries_.begin(), entries_.end(),
                        [&](const FontFileEntry& e) { return e.path == path; }))
            continue;
        std::unique_ptr<FF_Font> font(OpenFontFile(library_, path, context_));
        if (!font) continue; // unreadable or not a font kind of ours
        entries_.push_back({path, font->GetFamilyName(), font->GetStyleName(),
                            std::uint8_t(font->IsBold()), std::uint8_t(font->IsItalic())});
    }
    // Marked last, so a scan cut short by an exception is repeated on the next request.
    scanned_.insert(letter);
}

template <class Match> FF_Font* PDFA_FontCache::FindEntry(const std::string& family, Match match)
{
    if (family.empty()) return nullptr;
    ScanFontFolder(FirstLetterOf(family));
    for (const auto& e : entries_)
        if (e.family == family && match(e)) return OpenFontFile(library_, e.path, context_);
    return nullptr;
}

FF_Font* PDFA_FontCache::FindSubstitute(const std::string&, bool, bool, std::string&)
{
    return nullptr;
}

namespace
{
bool HasWord(const std::string& style, const char* word)
{
    return style.find(word) != std::string::npos;
}
} // namespace

FF_Font* PDFA_FontCache::FindSystemFont(const std::string& family, const std::string& style,
                                        std::string& name)
{
    if (family.empty()) return nullptr;
    auto sameStyle = [&](const FontFileEntry& e) { return e.style == style; };
    if (FF_Font* f = FindEntry(family, sameStyle)) return f;
    name.clear();
    // The retry goes one level deep, since neither longer name is itself replaced.
    if (family == "Courier") return FindSystemFont("Courier New", style, name);
    if (family == "Times") return FindSystemFont("Times New Roman", style, name);
    // The words are matched with case: "Bold Oblique" asks for bold and italic, "bold" for
    // neither.
    return FindSubstitute(family, HasWord(style, "Bold"),
                          HasWord(style, "Italic") || HasWord(style, "Oblique"), name);
}

FF_Font* PDFA_FontCache::FindSystemFontByFlags(const std::string& family, std::uint8_t bold,
                                               std::uint8_t italic, std::string& name)
{
    if (family.empty()) return nullptr;
    auto sameFlags = [&](const FontFileEntry& e) {
        return (e.bold != 0) == (bold != 0) && (e.italic != 0) == (italic != 0);
    };
    if (FF_Font* f = FindEntry(family, sameFlags)) return f;
    name.clear();
    if (family == "Courier") return FindSystemFontByFlags("Courier New", bold, italic, name);
    if (family == "Times") return FindSystemFontByFlags("Times New Roman", bold, italic, name);
    return FindSubstitute(family, bold != 0, italic != 0, name);
}
