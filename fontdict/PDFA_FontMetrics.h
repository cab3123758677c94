// One PDF font of the document as the font converter sees it: the glyph name the font's
// encoding gives each one-byte code, the glyph a code or CID reaches in the font program, and
// the widths the font dictionary declares, with new width arrays built from the program's own
// advances.  Joins the font dictionary (read through the host) with the program (FF_Font).
//
// Glyph names come from the font's /Differences, the built-in StandardEncoding,
// WinAnsiEncoding and MacRomanEncoding tables, and, for Type 1 programs, from the program's own
// encoding.  The code tables of MacExpertEncoding and of the fonts Symbol and ZapfDingbats are
// not built in: a font whose remaining codes one of those would fill keeps its encoding
// unloaded, maps such codes to no glyph and builds no width arrays, so that nothing is written
// from names the metrics do not know.
//
// Used on the conversion's thread only.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>

#include "host/IQZK.h"
#include "host/IQZK_Content.h"
#include "host/IQZS.h"

class CConfig;
class FF_Font;

class PDFA_FontMetrics
{
public:
    PDFA_FontMetrics(const PDFA_FontMetrics&) = delete;
    PDFA_FontMetrics& operator=(const PDFA_FontMetrics&) = delete;
    virtual ~PDFA_FontMetrics();

    // The glyph a code (or CID) reaches in the program; 0 when none.
    virtual std::uint16_t CodeToGid(std::uint32_t code) = 0;
    // The declared width of a code (or CID).
    virtual double GetWidth(std::uint32_t code);
    // Program widths for the used codes (ascending); null when they cannot be built.
    virtual ComPtr<IQZS_Object> CreateWidthsForCodes(const std::set<std::uint16_t>& codes);
    // Program widths for every code from first to last; null when they cannot be built.
    virtual ComPtr<IQZS_Object> CreateWidthsArray(std::uint16_t first, std::uint16_t last);
    // The code under which a TrueType program's cmap holds the code's glyph; 0 elsewhere.
    virtual std::uint32_t MapSymbolicCode(std::uint32_t code);
    // Reads the declared widths once.
    virtual void LoadWidths();

    // Fills the glyph names once (see above for what stays unloaded).
    void LoadEncoding();
    bool IsEncodingLoaded() const { return encodingLoaded_; }
    // The name of a code after LoadEncoding (empty: none, or a code above 255).
    const std::string& GlyphName(std::uint32_t code);
    // The first UTF-16 unit of the code's text in the font's ToUnicode map (two bytes, high
    // first, for a Type0 font; one byte otherwise); 0 without a map, for no text or 0xFFFF.
    std::uint32_t MapCodeToUnicode(std::uint32_t code);
    // The glyph procedure stream of a Type 3 font's code, or null.
    ComPtr<IQZS_Object> GetCharProc(std::uint32_t code);
    // The advance of a Type 3 glyph procedure (its d0/d1 wx); 0 without one.
    double GetGlyphProcWidth(std::uint32_t code);

    IQZK_Font* Font() const { return font_.get(); }
    FF_Font* Program() const { return program_; }

    // Keeps the references; the program is not owned.
    PDFA_FontMetrics(ComPtr<IQZK_Font> font, FF_Font* program, CConfig* context,
                     ComPtr<IQZK_Document> document, ComPtr<IQZK_Page> page);

protected:
    // Whether every code of the font reaches its glyph through what the metrics know (simple
    // fonts build width arrays only then).
    virtual bool MapsCodes() { return encodingLoaded_; }
    ComPtr<IQZS_Object> Dict() const;
    // The integer program width of a glyph (thousandths of an em, truncated toward zero).
    std::int32_t ProgramWidth(std::uint16_t glyph) const;
    ComPtr<IQZS_Object> NewArray(int flags) const;

    std::array<std::string, 256> glyphNames_;
    bool truncateWidths_ = true;
    bool encodingLoaded_ = false;
    bool widthsLoaded_ = false;
    std::array<double, 256> widths_{};
    ComPtr<IQZK_Font> font_;
    FF_Font* program_ = nullptr; // owned by the caller
    CConfig* context_ = nullptr;
    ComPtr<IQZK_Document> document_;
    ComPtr<IQZK_Page> page_;
};

// The metrics object of the font's kind (by GetFontSubtype): TrueType, Type1, Type3,
// CIDFontType0 or CIDFontType2; null for any other subtype or no font.  The caller owns it; the
// program (may be null) stays the caller's and must outlive the metrics.
PDFA_FontMetrics* CreateFontMetrics(ComPtr<IQZK_Font> font, FF_Font* program, CConfig* context,
                                    ComPtr<IQZK_Document> document, ComPtr<IQZK_Page> page);
