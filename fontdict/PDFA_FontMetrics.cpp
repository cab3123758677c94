/*
 * Finds, for each character code of a PDF font, its glyph name, glyph index, width and Unicode
 * value, by combining the font dictionary with the embedded program. CreateFontMetrics picks the
 * class by subtype. The encoding and the dictionary widths are loaded on first use and kept in the
 * object, so later edits to the dictionary are not seen by them. Code-to-glyph mapping starts from
 * the loaded names, except in symbolic TrueType fonts, where the code itself is looked up; new
 * width arrays are then built from that mapping or, for Type 3, from the glyph procedures.
 */
#include "fontdict/PDFA_FontMetrics.h"

#include <cmath>

#include "core/CConfig.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "fontdict/FF_Font.h"
#include "fontdict/FontDictQueries.h"
#include "fontdict/GlyphTables.h"
#include "fontdict/PDFA_CIDFontType0FontMetrics.h"
#include "fontdict/PDFA_CIDFontType2FontMetrics.h"
#include "fontdict/PDFA_TrueTypeFontMetrics.h"
#include "fontdict/PDFA_Type1FontMetrics.h"
#include "fontdict/PDFA_Type3FontMetrics.h"
#include "platform/bstr.h"

namespace
{
// GlyphName returns a reference, so the empty answer needs an object that outlives the call.
const std::string kNoName;
} // namespace

PDFA_FontMetrics::PDFA_FontMetrics(ComPtr<IQZK_Font> font, FF_Font* program, CConfig* context,
                                   ComPtr<IQZK_Document> document, ComPtr<IQZK_Page> page)
    : font_(std::move(font)), program_(program), context_(context), document_(std::move(document)),
      page_(std::move(page))
{
}

PDFA_FontMetrics::~PDFA_FontMetrics() = default;

ComPtr<IQZS_Object> PDFA_FontMetrics::Dict() const
{
    // Uses the font without a test; callers must have checked font_ first.
    ComPtr<IQZS_Object> dict;
    CheckHr(font_->GetObject(dict.put()));
    if (!dict) throw _com_error(E_POINTER);
    return dict;
}

const std::string& PDFA_FontMetrics::GlyphName(std::uint32_t code)
{
    LoadEncoding();
    return code < 256 ? glyphNames_[code] : kNoName;
}

// Fills the 256 names in order of precedence: Differences first, then a base encoding table or the
// program's built-in names. Each later step writes only to names that are still empty, so a
// Differences entry is never overwritten.
void PDFA_FontMetrics::LoadEncoding()
{
    if (encodingLoaded_ || !font_) return;
    ComPtr<IQZS_Object> dict = Dict();
    ComPtr<IQZS_Object> e = CosObj(dict).Key(PdfNameAtom("Encoding"));
    const int eType = CosObj(e).TypeOrAbsent();
    // An Encoding of another type leaves encodingLoaded_ false. The next call tries again, and a
    // TrueType font then reports through MapsCodes that it cannot map codes.
    if (e && eType != QZS_NAME && eType != QZS_DICTIONARY) return;

    const ATOM32 subtype = GetFontSubtype(font_.get());
    const bool symbolic = IsSymbolicFont(font_.get());
    ATOM32 base = 0;
    // A default for non-symbolic TrueType fonts; a base encoding named in the dictionary replaces
    // it below.
    if (subtype == PdfNameAtom("TrueType") && !symbolic) base = PdfNameAtom("StandardEncoding");

    if (eType == QZS_DICTIONARY) {
        ComPtr<IQZS_Object> diffs = CosObj(e).Key(PdfNameAtom("Differences"));
        if (CosObj(diffs).TypeOrAbsent() == QZS_ARRAY) {
            int count = 0;
            CheckHr(diffs->GetCount(&count));
            long long code = -1; // undefined until the first number
            for (int i = 0; i < count; ++i) {
                ComPtr<IQZS_Object> item;
                CheckHr(diffs->GetItem(i, item.put()));
                const int t = CosObj(item).TypeOrAbsent();
                if (t == QZS_INTEGER) {
                    std::int32_t v = 0;
                    CheckHr(item->GetInteger(&v));
                    code = v;
                } else if (t == QZS_NAME) {
                    // A number sets the position and each name advances it: [65 /A /B 97 /a] names
                    // codes 65, 66 and 97. Names ahead of any number start at code 0. Positions
                    // above 255 are counted but not stored, and the wide type keeps the increment
                    // from overflowing.
                    const long long at = code < 0 ? 0 : code;
                    if (at >= 0 && at <= 255)
                        glyphNames_[std::size_t(at)] = qz::Utf16ToUtf8(CosObj(item).NameText());
                    code = at + 1;
                }
            }
        }
        ATOM32 named = 0;
        CheckHr(e->GetNameOf(PdfNameAtom("BaseEncoding"), 0, 0, &named));
        if (named) base = named;
    } else if (eType == QZS_NAME) {
        CheckHr(e->GetAtom(0, &base));
    }

    const std::string fontName = FontNameOf(font_.get());
    // StandardEncoding counts only for a non-symbolic font. A symbolic Type 1 font that names it
    // goes on to the program's built-in encoding below.
    const bool tableFill = base == PdfNameAtom("MacRomanEncoding") ||
                           base == PdfNameAtom("MacExpertEncoding") ||
                           base == PdfNameAtom("WinAnsiEncoding") ||
                           (base == PdfNameAtom("StandardEncoding") && !symbolic);
    if (tableFill) {
        // The fonts Symbol and ZapfDingbats name their codes by their own tables, whatever
        // the dictionary's base encoding.
        if (auto own = glyphs::SymbolicTableOf(fontName)) {
            for (std::uint32_t c = 0; c < 256; ++c)
                if (glyphNames_[c].empty()) glyphNames_[c] = (*own)[c].name;
            encodingLoaded_ = true;
            return;
        }
        const std::uint16_t(*table)[256] = &glyphs::kStandardEncoding;
        if (base == PdfNameAtom("MacRomanEncoding"))
            table = &glyphs::kMacRomanEncoding;
        else if (base == PdfNameAtom("MacExpertEncoding"))
            table = &glyphs::kMacExpertEncoding;
        else if (base == PdfNameAtom("WinAnsiEncoding"))
            table = &glyphs::kWinAnsiEncoding;
        for (std::uint32_t c = 0; c < 256; ++c)
            if (glyphNames_[c].empty()) glyphNames_[c] = glyphs::NameAt(*table, c);
        encodingLoaded_ = true;
        return;
    }

    if (subtype == PdfNameAtom("Type1") && program_) {
        const int kind = program_->GetFontType();
        if (kind == 1 || kind == 2 || kind == 6) {
            int first = 0, last = 255;
            CheckHr(dict->GetIntegerOf(PdfNameAtom("FirstChar"), 0, &first));
            CheckHr(dict->GetIntegerOf(PdfNameAtom("LastChar"), 255, &last));
            // The dictionary's range is clamped to the name array: FirstChar -3 and LastChar 300
            // give codes 0 to 255.
            for (int c = std::max(first, 0); c <= std::min(last, 255); ++c) {
                if (!glyphNames_[std::size_t(c)].empty()) continue;
                std::string n = program_->GetBuiltinGlyphName(std::uint32_t(c));
                // A ".notdef" answer leaves the name empty, which the look-ups treat as a code
                // without a glyph.
                if (!n.empty() && n != ".notdef") glyphNames_[std::size_t(c)] = std::move(n);
            }
        }
    }
    encodingLoaded_ = true;
}

// The base class has no such mapping and answers 0; the TrueType class overrides this.
std::uint32_t PDFA_FontMetrics::MapSymbolicCode(std::uint32_t)
{
    return 0;
}

void PDFA_FontMetrics::LoadWidths()
{
    if (!font_ || widthsLoaded_) return;
    ComPtr<IQZS_Object> dict = Dict();
    int first = 0, last = 255;
    CheckHr(dict->GetIntegerOf(PdfNameAtom("FirstChar"), 0, &first));
    CheckHr(dict->GetIntegerOf(PdfNameAtom("LastChar"), 255, &last));
    double missing = 0;
    if (ComPtr<IQZS_Object> fd = GetFontDescriptor(font_.get())) {
        ComPtr<IQZS_Object> mw = CosObj(fd).Key(PdfNameAtom("MissingWidth"));
        const int t = CosObj(mw).TypeOrAbsent();
        if (t == QZS_INTEGER || t == QZS_REAL) CheckHr(mw->GetReal(&missing));
    }
    // Codes outside FirstChar to LastChar keep this value, which is 0 unless the descriptor gives
    // a numeric MissingWidth.
    widths_.fill(missing);
    ComPtr<IQZS_Object> w = CosObj(dict).Key(PdfNameAtom("Widths"));
    if (CosObj(w).TypeOrAbsent() == QZS_ARRAY) {
        for (long long i = 0; first + i <= last; ++i) {
            const long long code = first + i;
            if (code > 255) break;
            // The array index still advances for negative codes, so the remaining widths stay
            // aligned: with FirstChar -2, items 0 and 1 are skipped and item 2 belongs to code 0.
            if (code < 0) continue;
            double v = missing;
            CheckHr(w->GetItemReal(int(i), missing, &v));
            widths_[std::size_t(code)] = v;
        }
    }
    widthsLoaded_ = true;
}

double PDFA_FontMetrics::GetWidth(std::uint32_t code)
{
    LoadWidths();
    if (code > 255) return 0;
    const double w = widths_[code];
    // Truncation is toward zero, so 500.7 gives 500. It matches ProgramWidth, which truncates the
    // program's widths the same way, so the two can be compared as whole numbers.
    return truncateWidths_ ? std::trunc(w) : w;
}

std::int32_t PDFA_FontMetrics::ProgramWidth(std::uint16_t glyph) const
{
    return program_ ? std::int32_t(std::trunc(program_->GetWidth(glyph))) : 0;
}

// Uses the context and the document without testing them, so callers must check both first.
ComPtr<IQZS_Object> PDFA_FontMetrics::NewArray(int flags) const
{
    if (!context_->qzs) throw _com_error(E_POINTER);
    ComPtr<IQZS_Document> cos;
    CheckHr(document_->GetCosDocument(cos.put()));
    ComPtr<IQZS_Object> array;
    CheckHr(context_->qzs->NewArray(0, cos.get(), flags, array.put()));
    if (!array) throw _com_error(E_POINTER);
    return array;
}

ComPtr<IQZS_Object> PDFA_FontMetrics::CreateWidthsArray(std::uint16_t first, std::uint16_t last)
{
    if (!context_ || !document_ || !program_) return {};
    LoadEncoding();
    // Without a usable mapping the codes would get the widths of wrong glyphs, so no array is
    // made.
    if (!MapsCodes()) return {};
    ComPtr<IQZS_Object> array = NewArray(-1);
    // The counter is wider than last, so the loop also ends when last is 65535.
    for (std::uint32_t c = first; c <= last; ++c)
        CheckHr(array->InsertInteger(-1, ProgramWidth(CodeToGid(c))));
    // Widths of a program with a duplicate CID or a glyph FreeType refused are not reliable.
    if (program_->GetFlags() & (kFFDuplicateCID | kFFGlyphLoadFailed)) return {};
    return array;
}

ComPtr<IQZS_Object> PDFA_FontMetrics::CreateWidthsForCodes(const std::set<std::uint16_t>& codes)
{
    if (codes.empty()) return {};
    // The set is sorted, so its ends are the lowest and highest code. Codes in between get a width
    // even if absent from the set: {65, 70} gives six entries.
    return CreateWidthsArray(*codes.begin(), *codes.rbegin());
}

// Answers the first UTF-16 unit of the mapped text, or 0 when there is no mapping. A code that
// maps to "ffi" therefore gives only "f". The map is built again on every call, which matters when
// many codes are asked for.
std::uint32_t PDFA_FontMetrics::MapCodeToUnicode(std::uint32_t code)
{
    if (!font_ || !document_) return 0;
    // This host hands out no map of its own: the map is made from the dictionary's /ToUnicode.
    ComPtr<IQZS_Object> stream = CosObj(Dict().get()).Key(PdfNameAtom("ToUnicode"));
    if (CosObj(stream).TypeOrAbsent() != QZS_STREAM) return 0;
    ComPtr<IQZK_CMap> map;
    CheckHr(document_->CreateCMap(stream.get(), map.put()));
    if (!map) return 0;
    BYTE bytes[2] = {BYTE(code >> 8), BYTE(code)};
    const bool twoBytes = IsType0Font(font_.get());
    Bstr text;
    // A composite font's code goes in as two bytes, high byte first: 0x0141 becomes 01 41. A
    // simple font passes only the low byte, found at bytes + 1.
    CheckHr(map->MapToUnicode(twoBytes ? bytes : bytes + 1, twoBytes ? 2 : 1, text.put()));
    const std::u16string_view u = text.view();
    return u.empty() || u[0] == 0xFFFF ? 0 : u[0];
}

ComPtr<IQZS_Object> PDFA_FontMetrics::GetCharProc(std::uint32_t code)
{
    if (!font_ || code > 255 || GetFontSubtype(font_.get()) != PdfNameAtom("Type3")) return {};
    LoadEncoding();
    ComPtr<IQZS_Object> procs = CosObj(Dict().get()).Key(PdfNameAtom("CharProcs"));
    // The procedure is found by glyph name, so a code that the encoding leaves unnamed has none.
    if (CosObj(procs).TypeOrAbsent() != QZS_DICTIONARY || glyphNames_[code].empty()) return {};
    ComPtr<IQZS_Object> proc;
    CheckHr(procs->GetByName(glyphNames_[code].c_str(), proc.put()));
    return proc;
}

double PDFA_FontMetrics::GetGlyphProcWidth(std::uint32_t code)
{
    if (!font_ || !document_) return 0;
    ComPtr<IQZS_Object> proc = GetCharProc(code);
    if (CosObj(proc).TypeOrAbsent() != QZS_STREAM) return 0;
    ComPtr<IQZS_Object> resources = CosObj(Dict().get()).Key(PdfNameAtom("Resources"));
    IUnknown* owner = font_.get();
    // A glyph procedure without resources in its font draws with those of the page. The owner
    // changes along with them, so that content and resources are tied to the same object; without
    // a page both are null.
    if (!resources) {
        owner = page_.get();
        if (page_) {
            ComPtr<IQZS_Object> pageDict;
            CheckHr(page_->GetDictionary(pageDict.put()));
            resources = CosObj(pageDict).Key(PdfNameAtom("Resources"));
        }
    }
    ComPtr<IQZK_Content> content;
    CheckHr(document_->CreateContent(proc.get(), resources.get(), owner, 0, content.put()));
    if (!content) return 0;
    LONG kind = 0;
    double wx = 0, wy = 0;
    CheckHr(content->GetGeometry(&kind, &wx, &wy));
    return wx;
}

// ------------------------------------------------------------------------------ Type 1
std::uint16_t PDFA_Type1FontMetrics::CodeToGid(std::uint32_t code)
{
    LoadEncoding();
    if (!program_ || code > 255 || glyphNames_[code].empty()) return 0;
    // While the encoding is not loaded the result is not cached, because a later successful load
    // may still change the name.
    if (!encodingLoaded_) return std::uint16_t(program_->GetGlyphByName(glyphNames_[code]));
    // A negative entry means not yet looked up. Glyph 0 is cached too, so a name missing from the
    // program is searched only once.
    if (gids_[code] < 0) gids_[code] = std::int32_t(program_->GetGlyphByName(glyphNames_[code]));
    return std::uint16_t(gids_[code]);
}

// ------------------------------------------------------------------------------ TrueType
bool PDFA_TrueTypeFontMetrics::MapsCodes()
{
    // Names from a failed load would send codes to wrong glyphs, so CreateWidthsArray gives up on
    // them.
    return encodingLoaded_;
}

namespace
{
// The Unicode value of a code's glyph name as the (3,1) cmap needs it, from the font's own
// table for Symbol and ZapfDingbats, else from the Latin names; 0 when unknown.
std::uint32_t UnicodeForCmap(const std::string& name, const std::string& fontName)
{
    if (auto symbolic = glyphs::SymbolicTableOf(fontName)) {
        const int code = glyphs::CodeOf(*symbolic, name);
        return code < 0 ? 0 : (*symbolic)[code].unicode;
    }
    std::uint32_t u = 0;
    return GetUnicodeOfGlyphName(name, &u) ? u : 0;
}

// The Mac code of a code's glyph name as the (1,0) cmap needs it; -1 when unknown.
int MacCodeForCmap(const std::string& name, const std::string& fontName)
{
    // Mac fonts have the euro at 219, where the PDF MacRomanEncoding has the currency sign, so the
    // table look-up below would not find it there.
    if (name == "Euro") return 219;
    if (auto symbolic = glyphs::SymbolicTableOf(fontName)) return glyphs::CodeOf(*symbolic, name);
    return glyphs::CodeOf(glyphs::kMacRomanEncoding, name);
}
} // namespace

std::uint16_t PDFA_TrueTypeFontMetrics::CodeToGid(std::uint32_t code)
{
    LoadEncoding();
    if (!program_ || program_->GetFontType() != 0) return 0;
    // Symbolic fonts bypass glyph names and look up the code itself. Of the two charmaps tried,
    // the first one present decides, even if it answers glyph 0; the charmap at index 0 is used
    // only when both are absent.
    if (IsSymbolicFont(font_.get())) {
        const bool high = code >= 0xFF00;
        const std::pair<int, int> order[2] = {high ? std::pair{3, 0} : std::pair{1, 0},
                                              high ? std::pair{1, 0} : std::pair{3, 0}};
        for (auto [p, e] : order)
            if (program_->HasCharmap(p, e))
                return std::uint16_t(program_->GetGlyphFromCmap(code, p, e));
        return std::uint16_t(program_->GetGlyphFromCharmapAt(code, 0));
    }
    const std::string& name = GlyphName(code);
    const std::string fontName = FontNameOf(font_.get());
    // When this charmap exists its answer is final: a name without a Unicode value gives glyph 0
    // and the Mac charmap is not tried.
    if (program_->HasCharmap(3, 1)) {
        const std::uint32_t u = UnicodeForCmap(name, fontName);
        return u ? std::uint16_t(program_->GetGlyphFromCmap(u, 3, 1)) : 0;
    }
    if (program_->HasCharmap(1, 0)) {
        const int mac = MacCodeForCmap(name, fontName);
        return mac >= 0 ? std::uint16_t(program_->GetGlyphFromCmap(std::uint32_t(mac), 1, 0)) : 0;
    }
    // With neither charmap present, the glyph names stored in the program are the remaining way to
    // a glyph.
    return name.empty() ? 0 : std::uint16_t(program_->GetGlyphByName(name));
}

// Gives the value that CodeToGid looks up for a non-symbolic font, not the glyph. For Adieresis,
// at code 196 in WinAnsiEncoding, that is 0x00C4 with a (3,1) charmap and 128 with only a (1,0)
// one.
std::uint32_t PDFA_TrueTypeFontMetrics::MapSymbolicCode(std::uint32_t code)
{
    LoadEncoding();
    if (!program_ || program_->GetFontType() != 0) return 0;
    const std::string& name = GlyphName(code);
    const std::string fontName = FontNameOf(font_.get());
    if (program_->HasCharmap(3, 1)) return UnicodeForCmap(name, fontName);
    if (program_->HasCharmap(1, 0)) {
        const int mac = MacCodeForCmap(name, fontName);
        return mac >= 0 ? std::uint32_t(mac) : 0;
    }
    return 0;
}

// ------------------------------------------------------------------------------ Type 3
PDFA_Type3FontMetrics::PDFA_Type3FontMetrics(ComPtr<IQZK_Font> font, FF_Font* program,
                                             CConfig* context, ComPtr<IQZK_Document> document,
                                             ComPtr<IQZK_Page> page)
    : PDFA_FontMetrics(std::move(font), program, context, std::move(document), std::move(page))
{
    // Type 3 widths are in the font's own glyph space, where a whole glyph may be less than one
    // unit wide; truncation would turn 0.6 into 0.
    truncateWidths_ = false;
}

// Measures the glyph procedures, so unlike the base version it needs no font program. A code
// without a procedure gets width 0, which keeps the array aligned with first.
ComPtr<IQZS_Object> PDFA_Type3FontMetrics::CreateWidthsArray(std::uint16_t first,
                                                             std::uint16_t last)
{
    if (!context_ || !document_) return {};
    ComPtr<IQZS_Object> array = NewArray(-1);
    for (std::uint32_t c = first; c <= last; ++c)
        CheckHr(array->InsertReal(-1, GetGlyphProcWidth(c), 5));
    return array;
}

// ------------------------------------------------------------------------------ factory
PDFA_FontMetrics* CreateFontMetrics(ComPtr<IQZK_Font> font, FF_Font* program, CConfig* context,
                                    ComPtr<IQZK_Document> document, ComPtr<IQZK_Page> page)
{
    if (!font) return nullptr;
    // GetFontSubtype looks through a Type0 font to its descendant, so composite fonts arrive here
    // as one of the two CIDFont subtypes. It must be read before the font is moved into the new
    // object.
    const ATOM32 subtype = GetFontSubtype(font.get());
    if (subtype == PdfNameAtom("TrueType"))
        return new PDFA_TrueTypeFontMetrics(std::move(font), program, context, std::move(document),
                                            std::move(page));
    if (subtype == PdfNameAtom("Type1"))
        return new PDFA_Type1FontMetrics(std::move(font), program, context, std::move(document),
                                         std::move(page));
    if (subtype == PdfNameAtom("Type3"))
        return new PDFA_Type3FontMetrics(std::move(font), program, context, std::move(document),
                                         std::move(page));
    if (subtype == PdfNameAtom("CIDFontType0"))
        return new PDFA_CIDFontType0FontMetrics(std::move(font), program, context,
                                                std::move(document), std::move(page));
    if (subtype == PdfNameAtom("CIDFontType2"))
        return new PDFA_CIDFontType2FontMetrics(std::move(font), program, context,
                                                std::move(document), std::move(page));
    // Callers must expect null for other subtypes as well as for a missing font. Otherwise they
    // receive a newly allocated object that they have to delete.
    return nullptr;
}
