/*
 * Finds fonts by two independent routes. Name lookups go through a cache that exists only once
 * SetFontFolder has run, and a PDF font name is first split into a family and two flags. The host
 * route needs no cache: GetFontFile is given a memory block, which is then opened with the same
 * FreeType library.
 */
#include "fonts/PDFA_FontResLocator.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include "core/CConfig.h"
#include "fontdict/FF_Font.h"
#include "fonts/PDFA_FontCache.h"
#include "host/IQZK_Content.h"

PDFA_FontResLocator::PDFA_FontResLocator(FT_LibraryRec_* library, CConfig* context)
    : context_(context)
{
    // library_ stays null unless the reference was taken, so the destructor gives back exactly
    // what was acquired here.
    if (library && FT_Reference_Library(library) == FT_Err_Ok) library_ = library;
}

PDFA_FontResLocator::~PDFA_FontResLocator()
{
    // The cache was built on library_, so it goes before the reference is dropped.
    cache_.reset();
    if (library_) FT_Done_Library(library_);
    for (void* handle : handles_)
        static_cast<IUnknown*>(handle)->Release();
    handles_.clear();
}

void PDFA_FontResLocator::SetFontFolder(std::u16string folder)
{
    // The old cache goes first; if building the new one throws, lookups return null.
    cache_.reset();
    cache_ = std::make_unique<PDFA_FontCache>(library_, std::move(folder), context_);
}

FF_Font* PDFA_FontResLocator::FindFontByFlags(const std::string& family, std::uint8_t bold,
                                              std::uint8_t italic, std::string& name)
{
    return cache_ ? cache_->FindSystemFontByFlags(family, bold, italic, name) : nullptr;
}

FF_Font* PDFA_FontResLocator::FindFont(const std::string& family, const std::string& style,
                                       std::string& name)
{
    return cache_ ? cache_->FindSystemFont(family, style, name) : nullptr;
}

PdfFontNameParts SplitPdfFontName(const std::string& pdfName)
{
    std::string base = pdfName;
    // A subset tag: six capital letters and a plus sign.
    if (base.size() > 7 && base[6] == '+') base = base.substr(7);
    PdfFontNameParts parts;
    std::size_t cut = base.find(',');
    // The comma wins over a hyphen. "ABCDEF+Arial,Bold" becomes "Arial,Bold", cut is 5, and the
    // result is family "Arial" with bold set. With several hyphens only the last one splits.
    if (cut == std::string::npos) cut = base.rfind('-');
    const std::string style = cut == std::string::npos ? std::string() : base.substr(cut + 1);
    parts.family = cut == std::string::npos ? base : base.substr(0, cut);
    for (const char* w : {"Bold", "Black", "Heavy", "Semibold", "Demi"})
        if (style.find(w) != std::string::npos) parts.bold = true;
    for (const char* w : {"Italic", "Oblique"})
        if (style.find(w) != std::string::npos) parts.italic = true;
    // A style that names neither ("Roman", "Regular", "Book") is not part of the family.
    return parts;
}

FF_Font* PDFA_FontResLocator::FindFontForPdfName(const std::string& pdfName, std::string& name)
{
    const PdfFontNameParts parts = SplitPdfFontName(pdfName);
    return FindFontByFlags(parts.family, parts.bold, parts.italic, name);
}

FF_Font* PDFA_FontResLocator::OpenHostFontProgram(IQZK_Font* font, void** resource)
{
    if (resource) *resource = nullptr;
    if (!font || !context_) return nullptr;
    if (!context_->aux) throw _com_error(E_POINTER);
    ComPtr<IMemBlock> block;
    CheckHr(context_->aux->CreateMemBlock(0, block.put()));
    if (!block) throw _com_error(E_POINTER);
    void* handed = nullptr;
    const HRESULT hr = font->GetFontFile(block.get(), &handed);
    // The host's reference is ours from here on, whatever follows; a source handed out twice
    // is kept once.
    if (handed && !handles_.insert(handed).second) static_cast<IUnknown*>(handed)->Release();
    // A success code other than S_OK also means no font; *resource stays null, but a source
    // already handed over remains in handles_.
    if (CheckHr(hr) != S_OK) return nullptr;
    if (resource) *resource = handed;
    // Detach stops ComPtr from releasing the block when this method returns.
    return OpenFontProgram(library_, block.Detach(), context_);
}
