/*
 * Builds and rewrites PDF font dictionaries around font programs, so that a font carries its
 * program with it. CreateFontDict sends the TrueType kinds to the composite path, which turns
 * glyph names into a CIDToGIDMap, and the others to the simple path, which turns them into an
 * encoding. Both first wrap the new dictionary as a document font, then have a metrics object
 * compute the widths and add them. The two conversion methods rework an existing font and hand it
 * back unchanged when they do not apply. When building, unsuitable input gives null, while failed
 * calls raise _com_error.
 */
#include "fontdict/FontDictBuilder.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <vector>

#include "core/CConfig.h"
#include "core/PDFA_ReusableStream.h"
#include "core/PdfNameAtomTable.h"
#include "fontdict/FF_Font.h"
#include "fontdict/FF_OpenTypeFont.h"
#include "fontdict/FontDictQueries.h"
#include "fontdict/GlyphTables.h"
#include "fontdict/PDFA_FontMetrics.h"
#include "platform/bstr.h"

namespace
{

using NameTable = std::uint16_t[256];

// The built-in table of a base encoding; null for one that is not built in.
const NameTable* BaseTable(ATOM32 encoding)
{
    // An encoding not listed here, including 0 for none, gives null, and callers then have no
    // names to compare with or fall back on.
    if (encoding == PdfNameAtom("StandardEncoding")) return &glyphs::kStandardEncoding;
    if (encoding == PdfNameAtom("WinAnsiEncoding")) return &glyphs::kWinAnsiEncoding;
    if (encoding == PdfNameAtom("MacRomanEncoding")) return &glyphs::kMacRomanEncoding;
    if (encoding == PdfNameAtom("MacExpertEncoding")) return &glyphs::kMacExpertEncoding;
    return nullptr;
}

// The base encoding the differences of a new font are written against: the replaced font's,
// or StandardEncoding for a non-symbolic TrueType program without one.
ATOM32 EffectiveBase(const FontEncodingInfo& info, const FF_Font* program)
{
    // Kind 0 is TrueType, and the value 4 in the flags marks a symbolic font. A base named by the
    // replaced font takes precedence over this default.
    if (info.baseEncoding == 0 && program->GetFontType() == 0 && (info.sourceFlags & 4) == 0)
        return PdfNameAtom("StandardEncoding");
    return info.baseEncoding;
}

// Whether the name is one of the Latin glyph names (".notdef" excluded).
bool IsLatinName(const std::string& name)
{
    std::uint32_t unicode = 0;
    return GetUnicodeOfGlyphName(name, &unicode);
}

// Whether a code's name asks for a glyph (".notdef" asks for none: the base's glyph may stand).
bool NamesGlyph(const std::string& name)
{
    return !name.empty() && name != ".notdef";
}

// The codes whose glyph name differs from the table's, in ascending order.
std::vector<int> DifferingCodes(const FontEncodingInfo& info, const NameTable* table)
{
    std::vector<int> codes;
    for (int c = 0; c < 256; ++c) {
        const std::string& n = info.glyphNames[c];
        // Codes without a name, or with .notdef, do not count as differing. With no table, every
        // other named code does.
        if (NamesGlyph(n) && (!table || n != glyphs::NameAt(*table, c))) codes.push_back(c);
    }
    return codes;
}

ComPtr<IQZS_Object> DictOfFont(IQZK_Font* font)
{
    ComPtr<IQZS_Object> dict;
    CheckHr(font->GetObject(dict.put()));
    // Success with a null pointer counts as failure, here and in the object-making helpers below.
    if (!dict) throw _com_error(E_POINTER);
    return dict;
}

// Big-endian two-byte glyph numbers of codes 0..255.
using GidMap = std::array<std::uint16_t, 256>;

} // namespace

bool MayEmbedProgram(const FF_Font* program)
{
    // Either bit alone bars embedding, and so does a missing program. The creating methods test
    // this before they build anything.
    return program && (program->GetFSType() & (kFSTypeRestrictedLicence | kFSTypeBitmapOnly)) == 0;
}

std::string NewFontName(const FF_Font* program)
{
    // A bold italic program of family Foo becomes Foo-BoldItalic; a plain one keeps the bare
    // family name.
    std::string name = program->GetFamilyName();
    const bool bold = program->IsBold(), italic = program->IsItalic();
    if (bold || italic) {
        name += '-';
        if (bold) name += "Bold";
        if (italic) name += "Italic";
    }
    return name;
}

bool IsNonSymbolicTrueTypeSubstitute(const FontEncodingInfo& info, const FF_Font* program)
{
    return program && program->GetFontType() == 0 && !info.isSymbol && !info.isZapfDingbats;
}

ATOM32 TrueTypeBaseEncoding(const FontEncodingInfo& info)
{
    const ATOM32 win = PdfNameAtom("WinAnsiEncoding"), mac = PdfNameAtom("MacRomanEncoding");
    if (info.baseEncoding == win || info.baseEncoding == mac) return info.baseEncoding;
    // Without an allowed base of its own, the one that needs no Differences, WinAnsi first.
    if (!DifferingCodes(info, BaseTable(win)).empty() &&
        DifferingCodes(info, BaseTable(mac)).empty())
        return mac;
    // Reached when WinAnsi fits, and also when both encodings would need Differences.
    return win;
}

bool FitsSimpleTrueType(const FontEncodingInfo& info, int part)
{
    // With WinAnsi as the base and one differing name at code 200, part 1 refuses the font, and
    // other parts accept it only if that name is Latin.
    const std::vector<int> codes = DifferingCodes(info, BaseTable(TrueTypeBaseEncoding(info)));
    if (codes.empty()) return true;
    if (part == 1) return false;
    for (int c : codes)
        if (!IsLatinName(info.glyphNames[c])) return false;
    return true;
}

FontDictBuilder::FontDictBuilder(ComPtr<IQZK_Document> document, CConfig* context)
    : context_(context), document_(std::move(document))
{
}

ComPtr<IQZS_Document> FontDictBuilder::Cos() const
{
    ComPtr<IQZS_Document> cos;
    CheckHr(document_->GetCosDocument(cos.put()));
    if (!cos) throw _com_error(E_POINTER);
    return cos;
}

IQZS_Library* FontDictBuilder::Qzs() const
{
    // Raises rather than returning null, so callers can chain calls on the result.
    if (!context_ || !context_->qzs) throw _com_error(E_POINTER);
    return context_->qzs.get();
}

ATOM32 FontDictBuilder::Atom(const std::string& name) const
{
    ATOM32 atom = 0;
    CheckHr(Qzs()->StrToAtom(name.c_str(), &atom));
    return atom;
}

ComPtr<IQZS_Object> FontDictBuilder::NewDict() const
{
    ComPtr<IQZS_Object> dict;
    CheckHr(Qzs()->NewDictionary(Cos().get(), -1, dict.put()));
    if (!dict) throw _com_error(E_POINTER);
    return dict;
}

ComPtr<IQZS_Object> FontDictBuilder::NewArr(int flags) const
{
    ComPtr<IQZS_Object> array;
    CheckHr(Qzs()->NewArray(0, Cos().get(), flags, array.put()));
    if (!array) throw _com_error(E_POINTER);
    return array;
}

ComPtr<IQZS_Object> FontDictBuilder::NewDataStream(const std::uint8_t* data, std::size_t size,
                                                   bool flate) const
{
    if (!context_->aux) throw _com_error(E_POINTER);
    ComPtr<IQZS_Object> stream;
    CheckHr(Qzs()->NewStream(Cos().get(), stream.put()));
    if (!stream) throw _com_error(E_POINTER);
    ComPtr<IMemBlock> block;
    CheckHr(context_->aux->CreateMemBlock(0, block.put()));
    if (!block) throw _com_error(E_POINTER);
    // Empty data still gets a stream, with an empty block behind it.
    if (size) CheckHr(block->Append(data, size));
    ComPtr<IQZS_FilterList> filters;
    // Without the flag the filter list stays null and the bytes go in with no filter named.
    if (flate) {
        CheckHr(Qzs()->NewFilterList(filters.put()));
        if (!filters) throw _com_error(E_POINTER);
        CheckHr(filters->Add(PdfNameAtom("FlateDecode"), nullptr));
    }
    CheckHr(stream->SetData(block.get(), filters.get(), nullptr, 0));
    return stream;
}

ComPtr<IQZS_Object> FontDictBuilder::NewCIDFont(ATOM32 baseFont, ComPtr<IQZS_Object>& type0,
                                                ComPtr<IQZS_Object>& descendants) const
{
    // The caller receives three objects not yet joined: it must put the CID font into descendants
    // and descendants into type0 itself.
    type0 = NewDict();
    CheckHr(type0->SetName(PdfNameAtom("Type"), PdfNameAtom("Font")));
    CheckHr(type0->SetName(PdfNameAtom("Subtype"), PdfNameAtom("Type0")));
    // Identity-H takes two-byte codes as CIDs, so the bytes 00 41 select CID 65, which the
    // CIDToGIDMap then turns into a glyph.
    CheckHr(type0->SetName(PdfNameAtom("Encoding"), PdfNameAtom("Identity-H")));
    CheckHr(type0->SetName(PdfNameAtom("BaseFont"), baseFont));
    descendants = NewArr(-1);
    ComPtr<IQZS_Object> cidFont = NewDict();
    CheckHr(cidFont->SetName(PdfNameAtom("Type"), PdfNameAtom("Font")));
    CheckHr(cidFont->SetName(PdfNameAtom("Subtype"), PdfNameAtom("CIDFontType2")));
    CheckHr(cidFont->SetName(PdfNameAtom("BaseFont"), baseFont));
    ComPtr<IQZS_Object> info = NewDict();
    CheckHr(info->SetInteger(PdfNameAtom("Supplement"), 0));
    CheckHr(info->SetText(PdfNameAtom("Ordering"), u"Identity"));
    CheckHr(info->SetText(PdfNameAtom("Registry"), u"Adobe"));
    CheckHr(cidFont->Set(PdfNameAtom("CIDSystemInfo"), info.get(), 0));
    return cidFont;
}

namespace
{
std::vector<std::uint8_t> MapBytes(const GidMap& map)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(512);
    // High byte first: glyph 0x0123 for code 65 lands as 01 23 at offsets 130 and 131, and the
    // whole map is 512 bytes.
    for (std::uint16_t g : map) {
        bytes.push_back(std::uint8_t(g >> 8));
        bytes.push_back(std::uint8_t(g & 0xFF));
    }
    return bytes;
}
} // namespace

ComPtr<IQZK_Font> FontDictBuilder::CreateFontDict(const FontEncodingInfo& info, FF_Font* program)
{
    if (!program) return nullptr;
    // Kind 8 is TrueType without a charmap. Since kind 0 also takes the composite path, the
    // TrueType branch of CreateSimpleFont is not reached from here.
    const std::int32_t kind = program->GetFontType();
    if (kind == 0 || kind == 8) return CreateType0Font(info, program);
    return CreateSimpleFont(info, program);
}

ComPtr<IQZS_Object> FontDictBuilder::CreateFontDescriptor(FF_Font* p, const std::string& fontName,
                                                          bool symbolic)
{
    if (!p) return nullptr;
    ComPtr<IQZS_Object> d = NewDict();
    CheckHr(d->SetName(PdfNameAtom("Type"), PdfNameAtom("FontDescriptor")));
    CheckHr(d->SetName(PdfNameAtom("FontName"), Atom(fontName)));
    CheckHr(d->SetInteger(PdfNameAtom("ItalicAngle"), 0));
    CheckHr(d->SetInteger(PdfNameAtom("Ascent"), p->GetAscender()));
    CheckHr(d->SetInteger(PdfNameAtom("Descent"), p->GetDescender()));
    CheckHr(d->SetInteger(PdfNameAtom("CapHeight"), p->GetCapHeight()));
    CheckHr(d->SetInteger(PdfNameAtom("StemV"), p->GetStemV()));
    // The PDF flag values are 4 for symbolic and 32 for nonsymbolic; exactly one of them is set.
    CheckHr(d->SetInteger(PdfNameAtom("Flags"), symbolic ? 4 : 32));
    std::int32_t box[4] = {0, 0, 0, 0};
    p->GetBBox(&box[0], &box[1], &box[2], &box[3]);
    ComPtr<IQZS_Object> bbox = NewArr(0);
    for (int i = 0; i < 4; ++i)
        CheckHr(bbox->InsertInteger(i, box[i]));
    CheckHr(d->Set(PdfNameAtom("FontBBox"), bbox.get(), 0));

    const std::int32_t kind = p->GetFontType();
    // A program kind without a font-file key of its own gets no stream at all, so that no
    // unreferenced copy of it is written.  Kind 8 (TrueType without charmap) is a TrueType
    // program like kind 0 and is stored the same way.
    const ATOM32 key = kind == 0 || kind == 8 ? PdfNameAtom("FontFile2")
                       : kind == 1            ? PdfNameAtom("FontFile")
                       : kind == 2            ? PdfNameAtom("FontFile3")
                                              : 0;
    if (!key) return d;
    ComPtr<IQZS_Object> file = NewDataStream(p->ProgramData(), p->ProgramSize(), true);
    // Length1 starts as the whole size and is overwritten below when a TrueType or Type 1 program
    // reports its own; for CFF it stays.
    CheckHr(file->SetInteger(PdfNameAtom("Length1"), int(p->ProgramSize())));
    std::uint32_t l1 = 0, l2 = 0, l3 = 0;
    // A program that cannot tell its lengths leaves zeros, and zero lengths are not written.
    if (!p->GetProgramLengths(&l1, &l2, &l3)) l1 = l2 = l3 = 0;
    if (kind == 0 || kind == 8) {
        if (l1) CheckHr(file->SetInteger(PdfNameAtom("Length1"), int(l1)));
    } else if (kind == 1) {
        if (l1) CheckHr(file->SetInteger(PdfNameAtom("Length1"), int(l1)));
        if (l2) CheckHr(file->SetInteger(PdfNameAtom("Length2"), int(l2)));
        if (l3) CheckHr(file->SetInteger(PdfNameAtom("Length3"), int(l3)));
    } else {
        // Only kind 2, bare CFF, gets here; FontFile3 needs the Subtype to tell the format of its
        // data.
        CheckHr(file->SetName(PdfNameAtom("Subtype"), PdfNameAtom("Type1C")));
    }
    CheckHr(d->Set(key, file.get(), 0));
    return d;
}

ComPtr<IQZK_Font> FontDictBuilder::CreateSimpleFont(const FontEncodingInfo& info, FF_Font* p)
{
    if (!p || !context_ || !document_) return nullptr;
    std::int32_t kind = p->GetFontType();
    // Kind 0 is TrueType, 1 is Type 1, 2 is bare CFF and 5 is OpenType with CFF. Embedding rights
    // and the font name are taken from this outer program, before p may be switched to the inner
    // CFF.
    if ((kind != 0 && kind != 1 && kind != 2 && kind != 5) || p->IsMultipleMaster() ||
        !MayEmbedProgram(p))
        return nullptr;
    const std::string fontName = NewFontName(p);
    if (kind == 5) {
        auto* openType = dynamic_cast<FF_OpenTypeFont*>(p);
        p = openType ? openType->GetCFFFont() : nullptr;
        if (!p) return nullptr;
        // From here on kind and p describe the bare CFF, so the subtype, descriptor and metrics
        // all follow it.
        kind = p->GetFontType();
        // A CID-keyed CFF program cannot back a simple font, and a font without a program
        // stored with it would be an unembedded font again: refuse it.
        if (kind != 1 && kind != 2) return nullptr;
    }
    ComPtr<IQZS_Object> dict = NewDict();
    CheckHr(dict->SetName(PdfNameAtom("Type"), PdfNameAtom("Font")));
    CheckHr(dict->SetName(PdfNameAtom("Subtype"),
                          kind == 0 ? PdfNameAtom("TrueType") : PdfNameAtom("Type1")));
    CheckHr(dict->SetName(PdfNameAtom("BaseFont"), Atom(fontName)));
    CheckHr(dict->SetInteger(PdfNameAtom("FirstChar"), 0));
    CheckHr(dict->SetInteger(PdfNameAtom("LastChar"), 255));

    // A non-symbolic TrueType font carries WinAnsiEncoding or MacRomanEncoding, with
    // Differences only where the run's part allows them and only of Latin glyph names: any
    // other encoding is refused (the caller builds a composite font for it).
    const bool trueTypeRules = IsNonSymbolicTrueTypeSubstitute(info, p);
    // Without settings the strictest case, part 1, is assumed.
    const std::int32_t part = context_->settings ? context_->settings->part : 1;
    if (trueTypeRules && !FitsSimpleTrueType(info, part)) return nullptr;
    // The name written and the table compared against must come from one base, or the codes left
    // out of Differences would be read with other names.
    const ATOM32 base = trueTypeRules ? TrueTypeBaseEncoding(info) : info.baseEncoding;
    const NameTable* table = BaseTable(trueTypeRules ? base : EffectiveBase(info, p));
    ComPtr<IQZS_Object> differences = NewArr(-1);
    int count = 0, last = 0;
    for (int c = 0; c < 256; ++c) {
        const std::string& n = info.glyphNames[c];
        // A non-symbolic TrueType font skips .notdef as well; for the other fonts .notdef is
        // written where the base has a different name.
        if (n.empty() || (trueTypeRules && !NamesGlyph(n))) continue;
        // Symbol and ZapfDingbats have no built-in code table here: every name they give is
        // written out, which describes the same glyphs explicitly.
        std::string expected;
        if (!info.isSymbol && !info.isZapfDingbats && table) expected = glyphs::NameAt(*table, c);
        if (n == expected) continue;
        // A code number is needed at the start of each run: names at 65, 66 and 70 give 65 /A /B
        // 70 /F. The count test covers a first name at code 1, which would otherwise look like the
        // successor of last, still 0, and get no number.
        if (!(c == last + 1 && count > 0)) {
            CheckHr(differences->InsertInteger(-1, c));
            ++count;
        }
        CheckHr(differences->InsertText(-1, qz::Utf8ToUtf16(n).c_str()));
        ++count;
        last = c;
    }
    // If nothing differs and there is no base to write, the dictionary gets no Encoding at all.
    const bool writeBase = base != 0 && !info.isSymbol && !info.isZapfDingbats;
    if (count == 0 && writeBase) {
        // A base encoding alone is written as the name: some readers take any encoding
        // dictionary for an encoding of its own, which a non-symbolic TrueType font may not have.
        CheckHr(dict->SetName(PdfNameAtom("Encoding"), base));
    } else if (count > 0) {
        ComPtr<IQZS_Object> encoding = NewDict();
        CheckHr(encoding->Set(PdfNameAtom("Differences"), differences.get(), 0));
        if (writeBase) CheckHr(encoding->SetName(PdfNameAtom("BaseEncoding"), base));
        CheckHr(dict->Set(PdfNameAtom("Encoding"), encoding.get(), 0));
    }
    ComPtr<IQZS_Object> descriptor =
        CreateFontDescriptor(p, fontName, info.isSymbol || info.isZapfDingbats);
    if (!descriptor) throw _com_error(E_POINTER);
    CheckHr(dict->Set(PdfNameAtom("FontDescriptor"), descriptor.get(), 0));

    ComPtr<IQZK_Font> font;
    // The font must exist before its widths, because the metrics object works from it. Widths are
    // then added to the dictionary the font was made from.
    CheckHr(document_->GetFontByObject(dict.get(), font.put()));
    if (!font) return nullptr;
    std::unique_ptr<PDFA_FontMetrics> metrics(
        CreateFontMetrics(font, p, context_, document_, nullptr));
    if (!metrics) return nullptr;
    // A simple font without Widths is incomplete: none is made.
    ComPtr<IQZS_Object> widths = metrics->CreateWidthsArray(0, 255);
    if (!widths) return nullptr;
    CheckHr(dict->Set(PdfNameAtom("Widths"), widths.get(), 0));
    return font;
}

ComPtr<IQZK_Font> FontDictBuilder::CreateType0Font(const FontEncodingInfo& info, FF_Font* p)
{
    if (!p || !context_ || !document_) return nullptr;
    const std::int32_t kind = p->GetFontType();
    if ((kind != 0 && kind != 8) || !MayEmbedProgram(p)) return nullptr;
    const NameTable* table = BaseTable(EffectiveBase(info, p));
    // Glyphs are found by name when the face has names; otherwise a kind 0 program needs the
    // Windows Unicode charmap, platform 3 encoding 1.
    const bool byName = p->GetFace() && (p->GetFace()->face_flags & FT_FACE_FLAG_GLYPH_NAMES);
    if (!byName && !(kind == 0 && p->HasCharmap(3, 1))) return nullptr;
    // Without a base table, codes lacking a name could only become .notdef; a kind 8 program is
    // refused then.
    if (byName && kind == 8 && !table) return nullptr;

    GidMap map{};
    bool ownName = false;
    for (std::uint32_t c = 0; c < 256; ++c) {
        // The font's own name wins, then the base table's, then .notdef. ownName records whether
        // some code had a name of its own.
        std::string name = info.glyphNames[c];
        if (!name.empty())
            ownName = true;
        else
            name = table ? glyphs::NameAt(*table, c) : ".notdef";
        if (byName) {
            map[c] = std::uint16_t(p->GetGlyphByName(name));
        } else {
            std::uint32_t u = 0;
            if (!GetUnicodeOfGlyphName(name, &u)) {
                // ".notdef" has no Unicode value of its own: without a value the code cannot
                // be looked up, and the font is not made.
                return nullptr;
            }
            map[c] = std::uint16_t(p->GetGlyphFromCmap(u, 3, 1));
        }
    }
    // A font whose map would rest only on the base encoding or .notdef is not made.
    if (!ownName) return nullptr;

    const std::string fontName = NewFontName(p);
    ComPtr<IQZS_Object> type0, descendants;
    ComPtr<IQZS_Object> cidFont = NewCIDFont(Atom(fontName), type0, descendants);
    const std::vector<std::uint8_t> bytes = MapBytes(map);
    ComPtr<IQZS_Object> gidMap = NewDataStream(bytes.data(), bytes.size(), false);
    CheckHr(cidFont->Set(PdfNameAtom("CIDToGIDMap"), gidMap.get(), 0));
    ComPtr<IQZS_Object> descriptor =
        CreateFontDescriptor(p, fontName, info.isSymbol || info.isZapfDingbats);
    if (!descriptor) throw _com_error(E_POINTER);
    CheckHr(cidFont->Set(PdfNameAtom("FontDescriptor"), descriptor.get(), 0));
    CheckHr(descendants->InsertItem(0, cidFont.get(), 0));
    CheckHr(type0->Set(PdfNameAtom("DescendantFonts"), descendants.get(), 0));

    ComPtr<IQZK_Font> font;
    CheckHr(document_->GetFontByObject(type0.get(), font.put()));
    if (!font) return nullptr;
    std::unique_ptr<PDFA_FontMetrics> metrics(
        CreateFontMetrics(font, p, context_, document_, nullptr));
    if (!metrics) return nullptr;
    // W is optional: a composite font without it is still returned, unlike a simple font without
    // Widths.
    if (ComPtr<IQZS_Object> widths = metrics->CreateWidthsArray(0, 255))
        CheckHr(cidFont->Set(PdfNameAtom("W"), widths.get(), 0));
    return font;
}

ComPtr<IQZK_Font> FontDictBuilder::ReplaceOpenTypeProgram(ComPtr<IQZK_Font> font, FF_Font* p)
{
    // Each refusal in this method returns the font it was given, so a result equal to the argument
    // means that nothing was rebuilt.
    if (!context_ || !document_ || !font || !p || p->GetFontType() != 5) return font;
    const ATOM32 subtype = GetFontSubtype(font.get());
    // These subtypes describe TrueType outlines, which bare CFF data cannot supply.
    if (subtype == PdfNameAtom("CIDFontType2") || subtype == PdfNameAtom("TrueType")) return font;
    auto* openType = dynamic_cast<FF_OpenTypeFont*>(p);
    FF_Font* cff = openType ? openType->GetCFFFont() : nullptr;
    if (!cff) return font;

    ComPtr<IQZS_Object> source = DictOfFont(font.get());
    ComPtr<IQZS_Object> dict = NewDict();
    int count = 0;
    CheckHr(source->GetCount(&count));
    for (int i = 0; i < count; ++i) {
        ATOM32 key = 0;
        CheckHr(source->GetKeyAtom(i, 0, &key));
        ComPtr<IQZS_Object> value;
        CheckHr(source->GetItem(i, value.put()));
        // Entries whose value comes back null are left out; the others keep their key.
        if (value) CheckHr(dict->Set(key, value.get(), -1));
    }
    ComPtr<IQZK_Font> rebuilt;
    CheckHr(document_->GetFontByObject(dict.get(), rebuilt.put()));
    if (!rebuilt) return font;
    ComPtr<IQZS_Object> descriptor = GetFontDescriptor(rebuilt.get());
    if (!descriptor) return font;
    ATOM32 oldKey = 0;
    // The first key present, in this order, is the one replaced. A font with none of them embeds
    // no program and is handed back.
    for (ATOM32 k : {PdfNameAtom("FontFile"), PdfNameAtom("FontFile2"), PdfNameAtom("FontFile3")}) {
        ComPtr<IQZS_Object> v;
        CheckHr(descriptor->Get(k, v.put()));
        if (v) {
            oldKey = k;
            break;
        }
    }
    if (!oldKey) return font;
    // Bare CFF data is only ever valid under FontFile3 with its Subtype: a FontFile or
    // FontFile2 entry would claim a Type 1 or TrueType program and make the font unreadable.
    const std::int32_t cffKind = cff->GetFontType();
    ComPtr<IQZS_Object> stream = NewDataStream(cff->ProgramData(), cff->ProgramSize(), true);
    // The Subtype must match the data: CIDFontType0C for CID-keyed CFF, which is kind 7, and
    // Type1C for the rest.
    if (cffKind == 7)
        CheckHr(stream->SetName(PdfNameAtom("Subtype"), PdfNameAtom("CIDFontType0C")));
    else
        CheckHr(stream->SetName(PdfNameAtom("Subtype"), PdfNameAtom("Type1C")));
    // The new stream is ready before the old entry goes, so a failure while building it leaves the
    // descriptor with its program. FontFile3 needs no removal, as the next line writes that same
    // key.
    if (oldKey != PdfNameAtom("FontFile3")) CheckHr(descriptor->Remove(oldKey));
    CheckHr(descriptor->Set(PdfNameAtom("FontFile3"), stream.get(), 0));
    return rebuilt;
}

ComPtr<IQZK_Font> FontDictBuilder::ConvertTrueTypeToType0(ComPtr<IQZK_Font> font, FF_Font* p)
{
    if (!font || !context_ || !document_) return font;
    if (GetFontSubtype(font.get()) != PdfNameAtom("TrueType")) return font;
    ComPtr<IQZS_Object> type0, descendants;
    // The font keeps its own name here, whereas the creating methods name it after the program.
    ComPtr<IQZS_Object> cidFont = NewCIDFont(Atom(FontNameOf(font.get())), type0, descendants);
    std::unique_ptr<PDFA_FontMetrics> m(CreateFontMetrics(font, p, context_, document_, nullptr));
    if (!m) return font;

    // Entries start at 0, so a code that finds no glyph below maps to glyph 0.
    GidMap map{};
    if (!IsSymbolicFont(font.get())) {
        m->LoadEncoding();
        // The Windows Unicode charmap is preferred; the Macintosh one (1, 0) serves only without
        // it. With neither, or without a program, the codes keep glyph 0.
        const bool unicode = p && p->HasCharmap(3, 1);
        const bool mac = p && p->HasCharmap(1, 0);
        for (std::uint32_t c = 0; c < 256; ++c) {
            const std::string& n = m->GlyphName(c);
            if (n.empty()) continue;
            if (unicode) {
                std::uint32_t u = 0;
                if (GetUnicodeOfGlyphName(n, &u))
                    map[c] = std::uint16_t(p->GetGlyphFromCmap(u, 3, 1));
            } else if (mac) {
                // The name is turned back into a Mac Roman code, since that charmap is keyed by
                // it. Euro is fixed at 0xDB; for other names the scan runs down from 255, so a
                // name found at several codes gives the highest.
                int code = -1;
                if (n == "Euro") {
                    code = 0xDB;
                } else {
                    for (int k = 255; k >= 0 && code < 0; --k)
                        if (n == glyphs::NameAt(glyphs::kMacRomanEncoding, k) && n != ".notdef")
                            code = k;
                }
                if (code >= 0) map[c] = std::uint16_t(p->GetGlyphFromCmap(code, 1, 0));
            }
        }
    } else {
        // For a symbolic font glyph names are left aside, and the glyph the metrics object gives
        // for each code is copied directly.
        for (std::uint32_t c = 0; c < 256; ++c)
            map[c] = m->CodeToGid(c);
    }
    const std::vector<std::uint8_t> bytes = MapBytes(map);
    ComPtr<IQZS_Object> gidMap = NewDataStream(bytes.data(), bytes.size(), false);
    CheckHr(cidFont->Set(PdfNameAtom("CIDToGIDMap"), gidMap.get(), 0));
    ComPtr<IQZS_Object> descriptor = GetFontDescriptor(font.get());
    if (descriptor) CheckHr(cidFont->Set(PdfNameAtom("FontDescriptor"), descriptor.get(), -1));
    CheckHr(descendants->InsertItem(0, cidFont.get(), 0));
    CheckHr(type0->Set(PdfNameAtom("DescendantFonts"), descendants.get(), 0));

    if (descriptor && IsSubsetFont(font.get()) && p) {
        // A subset's CIDSet has one bit per glyph, highest bit first. Ten glyphs take (10 + 7) / 8
        // = 2 bytes: FF, then 0xFF shifted left by 6 and cut to C0, so the six spare bits stay
        // clear.
        const std::uint32_t g = std::uint16_t(p->GetNumGlyphs());
        std::vector<std::uint8_t> set((g + 7) / 8, 0xFF);
        if (g % 8 && !set.empty()) set.back() = std::uint8_t(0xFF << (8 - g % 8));
        ComPtr<IQZS_Object> cidSet;
        CreateFlateStream(cidSet.put(), set.data(), std::uint32_t(set.size()), Cos().get(),
                          context_);
        // The one path that returns null although a font was given: the set is called for but
        // could not be made.
        if (!cidSet) return nullptr;
        CheckHr(descriptor->Set(PdfNameAtom("CIDSet"), cidSet.get(), 0));
    }

    ComPtr<IQZK_Font> rebuilt;
    CheckHr(document_->GetFontByObject(type0.get(), rebuilt.put()));
    if (!rebuilt) return font;
    // Widths are computed from the composite font rather than the old one, as W is indexed by CID.
    // Without metrics the old font is returned.
    std::unique_ptr<PDFA_FontMetrics> m2(
        CreateFontMetrics(rebuilt, p, context_, document_, nullptr));
    if (!m2) return font;
    if (ComPtr<IQZS_Object> widths = m2->CreateWidthsArray(0, 255))
        CheckHr(cidFont->Set(PdfNameAtom("W"), widths.get(), 0));
    return rebuilt;
}
