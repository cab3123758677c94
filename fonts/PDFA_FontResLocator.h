// The conversion's one way to reach font programs outside the PDF objects: a font cache that
// finds installed fonts by family and style or by family and bold/italic flags.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

struct FT_LibraryRec_;
class CConfig;
class FF_Font;
class PDFA_FontCache;
struct IQZK_Font;

class PDFA_FontResLocator
{
public:
    // References the library; starts without a cache.
    PDFA_FontResLocator(FT_LibraryRec_* library, CConfig* context);
    PDFA_FontResLocator(const PDFA_FontResLocator&) = delete;
    PDFA_FontResLocator& operator=(const PDFA_FontResLocator&) = delete;
    virtual ~PDFA_FontResLocator();

    // Replaces the cache with one over the folder.
    virtual void SetFontFolder(std::u16string folder);
    // The cache's FindSystemFontByFlags / FindSystemFont; null without a cache.  The caller
    // owns the result.
    virtual FF_Font* FindFontByFlags(const std::string& family, std::uint8_t bold,
                                     std::uint8_t italic, std::string& name);
    virtual FF_Font* FindFont(const std::string& family, const std::string& style,
                              std::string& name);

    // A font for a PDF font name ("Helvetica-BoldOblique", "Arial,Bold", "ABCDEF+TimesNewRoman"):
    // the subset tag is dropped, a style after "," or the last "-" gives the bold and italic
    // flags ("Bold", "Black", "Heavy", "Semibold"; "Italic", "Oblique") and the rest is the
    // family; then FindFontByFlags.
    FF_Font* FindFontForPdfName(const std::string& pdfName, std::string& name);

    // The program the host supplies for a PDF font (IQZK_Font::GetFontFile: the embedded one,
    // else the host's substitute), opened as a font object the caller owns; null when the host
    // has none or it is no font kind of ours.  *resource receives the subset source the host
    // handed with it, or null.  The locator owns every source (the host hands its reference
    // over) and releases each one once when it is destroyed at the end of the run, after the
    // font converter's finishing step has cut its subsets; callers only borrow it.  Raises
    // _com_error(E_POINTER) without the memory-block service.
    FF_Font* OpenHostFontProgram(IQZK_Font* font, void** resource);

    PDFA_FontCache* GetCache() const { return cache_.get(); }

protected:
    CConfig* context_ = nullptr;
    std::unique_ptr<PDFA_FontCache> cache_;
    FT_LibraryRec_* library_ = nullptr;
    // The subset sources the host handed over, one reference each (see OpenHostFontProgram).
    std::set<void*> handles_;
};

// The family and flags a PDF font name stands for (see FindFontForPdfName).
struct PdfFontNameParts {
    std::string family;
    bool bold = false;
    bool italic = false;
};
PdfFontNameParts SplitPdfFontName(const std::string& pdfName);
