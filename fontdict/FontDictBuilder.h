// Writes complete font resources into the working document: a new simple (TrueType, Type 1 or
// bare CFF) or composite (Type0 over CIDFontType2, Identity-H) font around a whole font
// program, with its font descriptor and the program embedded; and the two rebuilds of an
// embedded program that cannot stay as it is (an OpenType program re-stored as its bare CFF
// data, a simple TrueType font turned into an Identity-H font over its own program).
//
// The builder never subsets and reports nothing.  Every request makes new objects (indirect,
// in the document's object-level document); a refused request answers null (creation) or the
// given font (rebuilds).  Dictionaries made before a refusal stay unreferenced.  A failing host
// call raises _com_error; a missing service or object raises _com_error(E_POINTER).  Used on
// the conversion's thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/IQZK.h"
#include "host/IQZK_Content.h"
#include "host/IQZS.h"

class CConfig;
class FF_Font;

// What is known about the encoding of the font that a new font replaces.
struct FontEncodingInfo {
    std::uint32_t sourceFlags = 0;           // the replaced font's descriptor /Flags (0: none)
    std::array<std::string, 256> glyphNames; // each code's glyph name (empty: none)
    ATOM32 baseEncoding = 0;                 // the replaced font's base encoding name, or 0
    std::uint8_t isSymbol = 0;               // the replaced font's name is "Symbol"
    std::uint8_t isZapfDingbats = 0;         // ... "ZapfDingbats"
};

// Bits of FF_Font::GetFSType that forbid embedding the program as an outline font.
inline constexpr std::uint16_t kFSTypeRestrictedLicence = 0x0002;
inline constexpr std::uint16_t kFSTypeBitmapOnly = 0x0200;
// Whether the program's licence bits let it be embedded.
bool MayEmbedProgram(const FF_Font* program);
// The name of a new font made from the program: its family, then "-Bold", "-Italic" or
// "-BoldItalic" by its style bits.
std::string NewFontName(const FF_Font* program);

// Whether a simple font made from the program for info is a non-symbolic TrueType font (a
// TrueType program replacing a font other than Symbol and ZapfDingbats), whose encoding must be
// WinAnsiEncoding or MacRomanEncoding.
bool IsNonSymbolicTrueTypeSubstitute(const FontEncodingInfo& info, const FF_Font* program);
// The base encoding of such a font: the replaced font's when it is WinAnsiEncoding or
// MacRomanEncoding, else the one of the two that gives every name of info (WinAnsiEncoding when
// neither does).
ATOM32 TrueTypeBaseEncoding(const FontEncodingInfo& info);
// Whether such a font can carry every name of info: no Differences against its base encoding,
// or (in parts other than 1) Differences of Latin glyph names only.
bool FitsSimpleTrueType(const FontEncodingInfo& info, int part);

class FontDictBuilder
{
public:
    // Keeps the document reference; the context is not owned.
    FontDictBuilder(ComPtr<IQZK_Document> document, CConfig* context);
    FontDictBuilder(const FontDictBuilder&) = delete;
    FontDictBuilder& operator=(const FontDictBuilder&) = delete;

    // A TrueType program (kinds 0 and 8) gives a composite font, any other a simple font; null
    // without a program.
    ComPtr<IQZK_Font> CreateFontDict(const FontEncodingInfo& info, FF_Font* program);
    // A simple font (/FirstChar 0, /LastChar 255, /Widths from the program, /Encoding with the
    // /Differences against the base encoding) for a TrueType, Type 1, bare CFF or OpenType
    // (re-stored as CFF) program; null for any other kind, a multiple-master program, one
    // whose licence forbids embedding, one that gives no widths, and a non-symbolic TrueType
    // program whose names do not fit the encodings allowed for it (FitsSimpleTrueType).
    ComPtr<IQZK_Font> CreateSimpleFont(const FontEncodingInfo& info, FF_Font* program);
    // A Type0 / CIDFontType2 / Identity-H font whose CIDToGIDMap sends each one-byte code to
    // the glyph its name reaches (by glyph name, or through the (3,1) charmap by the name's
    // Unicode value); null when the program is no TrueType, may not be embedded, offers neither
    // lookup, or no code has a name of its own.
    ComPtr<IQZK_Font> CreateType0Font(const FontEncodingInfo& info, FF_Font* program);
    // A font descriptor with the metrics of the program and the whole program embedded under
    // the key of its kind (FontFile2, FontFile, FontFile3); null without a program.
    ComPtr<IQZS_Object> CreateFontDescriptor(FF_Font* program, const std::string& fontName,
                                             bool symbolic);
    // The font with its OpenType (CFF-outline) program re-stored as bare CFF under the
    // descriptor's existing program key (a new font object over a copy of the dictionary that
    // shares the descriptor), or the given font.
    ComPtr<IQZK_Font> ReplaceOpenTypeProgram(ComPtr<IQZK_Font> font, FF_Font* program);
    // The simple TrueType font rebuilt as an Identity-H font over its own descriptor and
    // program, or the given font (null when a CIDSet it needs cannot be made).
    ComPtr<IQZK_Font> ConvertTrueTypeToType0(ComPtr<IQZK_Font> font, FF_Font* program);

private:
    ComPtr<IQZS_Document> Cos() const;
    IQZS_Library* Qzs() const;
    ATOM32 Atom(const std::string& name) const;
    ComPtr<IQZS_Object> NewDict() const;
    ComPtr<IQZS_Object> NewArr(int flags) const;
    // A new stream holding the bytes, Flate-encoded when `flate`.
    ComPtr<IQZS_Object> NewDataStream(const std::uint8_t* data, std::size_t size, bool flate) const;
    ComPtr<IQZS_Object> NewCIDFont(ATOM32 baseFont, ComPtr<IQZS_Object>& type0,
                                   ComPtr<IQZS_Object>& descendants) const;

    CConfig* context_ = nullptr;
    ComPtr<IQZK_Document> document_;
};
