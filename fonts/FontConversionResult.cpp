/*
 * Decides whether a font must be rebuilt and carries the rebuild out, taking the format rules from
 * the translator's context and the glyph facts from the opened program. FontNeedsConversion and
 * ConvertFont share the same small predicates (EarlyFormat, CmapRule, EncodingNeedsRebuild), so a
 * rule changed there changes both. ConvertFont looks in the translator's cache first, may then
 * move an OpenType FontFile3, and takes one of three routes: no program, a program of type 5, or a
 * TrueType dictionary. Nearly every route ends in Keep, which stores the outcome so that a later
 * call with the same id returns the same object.
 */
#include "fonts/FontConversionResult.h"

#include <memory>

#include "color/CResCreator.h"
#include "core/CConfig.h"
#include "core/CosObj.h"
#include "core/PDFA_ResTranslator.h"
#include "core/PdfNameAtomTable.h"
#include "fontdict/FF_Font.h"
#include "fontdict/FontDictBuilder.h"
#include "fontdict/FontDictQueries.h"
#include "fontdict/GlyphTables.h"
#include "fontdict/PDFA_FontMetrics.h"
#include "fonts/PDFA_FontResLocator.h"

namespace
{

// PDF/A-1, PDF/X-1a and PDF/X-3: no OpenType programs.
bool EarlyFormat(const PDFA_ResTranslator& t)
{
    // Without a context or settings the answer is no, here and in CmapRule, so neither rule asks
    // for a repair.
    const CConfig* c = t.context;
    if (!c || !c->settings) return false;
    return c->settings->part == 1 || c->settings->pdfxStandard == 1 ||
           c->settings->pdfxStandard == 2;
}

// PDF/A-1 and PDF/X-4: a symbolic TrueType program needs exactly one cmap subtable.
bool CmapRule(const PDFA_ResTranslator& t)
{
    const CConfig* c = t.context;
    if (!c || !c->settings) return false;
    return c->settings->part == 1 || c->settings->pdfxStandard == 3;
}

ComPtr<IQZS_Object> DictOf(IQZK_Font* font)
{
    // A call that succeeds but yields no object becomes E_POINTER here, so callers use the result
    // without a null test.
    ComPtr<IQZS_Object> dict;
    CheckHr(font->GetObject(dict.put()));
    if (!dict) throw _com_error(E_POINTER);
    return dict;
}

bool IsStandardTrueTypeEncoding(ATOM32 name)
{
    return name == PdfNameAtom("MacRomanEncoding") || name == PdfNameAtom("WinAnsiEncoding");
}

// The font dictionary's /Encoding as the TrueType rules see it.
struct EncodingFacts {
    int type = QZS_NULL;      // of /Encoding (QZS_NULL: none)
    ATOM32 name = 0;          // a name /Encoding
    bool differences = false; // a dictionary with /Differences
    ATOM32 base = 0;          // a dictionary's /BaseEncoding when it is a name
};

EncodingFacts ReadEncoding(IQZK_Font* font)
{
    // Only the fields that belong to the type are filled: a name leaves differences and base at
    // their defaults, a dictionary leaves name at 0. Look at type before the others.
    EncodingFacts f;
    ComPtr<IQZS_Object> enc;
    CheckHr(DictOf(font)->Get(PdfNameAtom("Encoding"), enc.put()));
    f.type = CosObj(enc).Type();
    if (f.type == QZS_NAME) {
        f.name = CosObj(enc).Name();
    } else if (f.type == QZS_DICTIONARY) {
        ComPtr<IQZS_Object> diff, base;
        CheckHr(enc->Get(PdfNameAtom("Differences"), diff.put()));
        f.differences = bool(diff);
        CheckHr(enc->Get(PdfNameAtom("BaseEncoding"), base.put()));
        f.base = CosObj(base).Name();
    }
    return f;
}

// Whether a non-symbolic simple TrueType font's encoding is outside the two a TrueType font
// may use.
bool EncodingNeedsRebuild(const EncodingFacts& f)
{
    // A dictionary based on WinAnsiEncoding passes as long as it has no Differences; adding them,
    // or basing it on StandardEncoding, asks for a rebuild. An Encoding that is neither a name nor
    // a dictionary is left alone.
    switch (f.type) {
    case QZS_NULL:
        return true;
    case QZS_NAME:
        return !IsStandardTrueTypeEncoding(f.name);
    case QZS_DICTIONARY:
        return f.differences || !IsStandardTrueTypeEncoding(f.base);
    default:
        return false;
    }
}

// The descriptor's /FontFile3 when its /Subtype is OpenType.
ComPtr<IQZS_Object> OpenTypeFontFile3(IQZK_Font* font)
{
    // No descriptor, no FontFile3 and a different Subtype all give the same null, which callers
    // read as no program filed as OpenType.
    ComPtr<IQZS_Object> descriptor = GetFontDescriptor(font);
    if (!descriptor) return nullptr;
    ComPtr<IQZS_Object> file;
    CheckHr(descriptor->Get(PdfNameAtom("FontFile3"), file.put()));
    if (!file) return nullptr;
    ATOM32 subtype = 0;
    CheckHr(file->GetNameOf(PdfNameAtom("Subtype"), 0, 0, &subtype));
    return subtype == PdfNameAtom("OpenType") ? file : nullptr;
}

const std::uint16_t (*BuiltinTable(ATOM32 encoding))[256]
{
    // The pointer is to the whole array, so the 256 entries stay part of its type. An encoding
    // outside these four gives null, and the caller then adds no names.
    if (encoding == PdfNameAtom("StandardEncoding")) return &glyphs::kStandardEncoding;
    if (encoding == PdfNameAtom("WinAnsiEncoding")) return &glyphs::kWinAnsiEncoding;
    if (encoding == PdfNameAtom("MacRomanEncoding")) return &glyphs::kMacRomanEncoding;
    if (encoding == PdfNameAtom("MacExpertEncoding")) return &glyphs::kMacExpertEncoding;
    return nullptr;
}

bool SameObject(IUnknown* a, IUnknown* b)
{
    // COM gives one object one IUnknown pointer whatever interface it is reached through, so both
    // sides are turned into IUnknown first. Comparing the interface pointers themselves could take
    // one object for two. Two nulls count as the same.
    if (!a || !b) return a == b;
    return ComPtr<IUnknown>::FromUnknown(a).get() == ComPtr<IUnknown>::FromUnknown(b).get();
}

ComPtr<IUnknown> AsUnknown(IQZK_Font* font)
{
    return ComPtr<IUnknown>::FromUnknown(font);
}

// Caches the font under the id and answers it.
ComPtr<IQZK_Font> Keep(PDFA_ResTranslator& t, std::int32_t id, ComPtr<IQZK_Font> font)
{
    // The unchanged font is stored too, so a font that needed nothing is not examined again by the
    // next ConvertFont call.
    SetConvertedFont(t, id, AsUnknown(font.get()));
    return font;
}

} // namespace

void SetConvertedFont(PDFA_ResTranslator& translator, std::int32_t fontId, ComPtr<IUnknown> object)
{
    // The id goes through uint32_t so that a negative one is not sign-extended: -1 becomes
    // 0x00000000FFFFFFFF. ConvertFont builds its lookup key the same way; if the two differed,
    // entries would be missed.
    translator.resourceCache[std::uint64_t(std::uint32_t(fontId))] = std::move(object);
}

bool FontNeedsConversion(PDFA_ResTranslator& translator, IQZK_Font* font, FF_Font* program,
                         std::int32_t /*part*/, std::int32_t /*conformance*/)
{
    if (!font) return false;
    const ATOM32 subtype = GetFontSubtype(font);
    // This comes before the other rules because they call the program. True does not promise a new
    // font: without a program, ConvertFont hands Type0 and MMType1 fonts back unchanged.
    if (!IsFontEmbedded(font) || !program) return subtype != PdfNameAtom("Type3");
    if (EarlyFormat(translator) && (program->GetFontType() == 5 || OpenTypeFontFile3(font)))
        return true;
    if (subtype != PdfNameAtom("TrueType")) return false;
    // A program with no subtable needs conversion just as one with two does. The Encoding of a
    // symbolic font plays no part in the answer.
    if (IsSymbolicFont(font)) return program->GetCharmapCount() != 1 && CmapRule(translator);
    return EncodingNeedsRebuild(ReadEncoding(font));
}

ComPtr<IQZK_Font> ConvertFont(PDFA_ResTranslator& t, std::int32_t fontId, FF_Font* p,
                              PDFA_FontResLocator* locator, FontConversionResult& result,
                              std::int32_t part)
{
    if (!t.targetDocument) return nullptr;
    ComPtr<IQZK_Font> font;
    CheckHr(t.targetDocument->GetFont(fontId, font.put()));
    if (!font) return nullptr;

    auto cached = t.resourceCache.find(std::uint64_t(std::uint32_t(fontId)));
    if (cached != t.resourceCache.end() && cached->second) {
        // Entries are held as IUnknown, so one that is not a font gives null here and is passed
        // over; a later Keep replaces it. On a hit, result stays as the caller left it, so its
        // flags reach only the call that did the work.
        if (ComPtr<IQZK_Font> earlier = cached->second.As<IQZK_Font>()) return earlier;
    }

    // A TrueType program filed as an OpenType FontFile3 moves to FontFile2.  Only a program
    // that opened as TrueType is moved: FontFile2 holds nothing else.
    if (EarlyFormat(t) && p && (p->GetFontType() == 0 || p->GetFontType() == 8)) {
        if (ComPtr<IQZS_Object> file = OpenTypeFontFile3(font.get())) {
            ComPtr<IQZS_Object> descriptor = GetFontDescriptor(font.get());
            // The stream gets its new key before the old one goes. If Set fails, the exception
            // leaves FontFile3 in place and the descriptor still has its program.
            CheckHr(descriptor->Set(PdfNameAtom("FontFile2"), file.get(), -1));
            CheckHr(descriptor->Remove(PdfNameAtom("FontFile3")));
            // There is no return here, because the font may still need the TrueType route below;
            // one call can then report both changes.
            result.programReplaced = 1;
        }
    }

    // New font dictionaries come from the translator's resource creator and its builder.
    CResCreator* creator = t.GetResCreator();
    if (!creator) _com_issue_error(E_POINTER); // a run assembled without its resource creator
    const ATOM32 subtype = GetFontSubtype(font.get());
    if (!p) {
        ATOM32 dictSubtype = 0;
        CheckHr(DictOf(font.get())->GetNameOf(PdfNameAtom("Subtype"), 0, 0, &dictSubtype));
        // Fonts of these kinds get no substitute. They leave without a cache entry, so a later
        // call comes through this test again.
        if (dictSubtype == PdfNameAtom("Type0") || subtype == PdfNameAtom("MMType1")) return font;
        // A Type 3 font draws its glyphs itself; no installed program can stand for it.
        if (subtype == PdfNameAtom("Type3") || !locator) return Keep(t, fontId, font);
        std::unique_ptr<PDFA_FontMetrics> m(
            CreateFontMetrics(font, nullptr, t.context, t.targetDocument, nullptr));
        void* resource = nullptr;
        std::unique_ptr<FF_Font> s(locator->OpenHostFontProgram(font.get(), &resource));
        if (!s) return Keep(t, fontId, font);

        FontEncodingInfo info;
        info.sourceFlags = std::uint32_t(GetFontFlags(font.get()));
        // Without metrics the names stay empty, and the built-in table further down may supply
        // them.
        if (m) {
            m->LoadEncoding();
            for (std::uint32_t c = 0; c < 256; ++c)
                info.glyphNames[c] = m->GlyphName(c);
        }
        const bool trueType = s->GetFontType() == 0;
        // The branch chosen by the Encoding's type gives composite its first value, and the later
        // name check can only turn it on. With a TrueType host program, WinAnsiEncoding leaves it
        // false and MacExpertEncoding makes it true; with another program type both names leave it
        // false.
        bool composite = false;
        ComPtr<IQZS_Object> enc;
        CheckHr(DictOf(font.get())->Get(PdfNameAtom("Encoding"), enc.put()));
        const int encType = CosObj(enc).Type();
        if (encType == QZS_NAME) {
            info.baseEncoding = CosObj(enc).Name();
            composite = trueType && !IsStandardTrueTypeEncoding(info.baseEncoding);
        } else if (encType == QZS_DICTIONARY) {
            ComPtr<IQZS_Object> base, diff;
            CheckHr(enc->Get(PdfNameAtom("BaseEncoding"), base.put()));
            info.baseEncoding = CosObj(base).Name();
            CheckHr(enc->Get(PdfNameAtom("Differences"), diff.put()));
            // Differences are enough by themselves, whatever the program's type. Without them the
            // BaseEncoding is judged as a name Encoding would be.
            composite = bool(diff) || (trueType && !IsStandardTrueTypeEncoding(info.baseEncoding));
        } else if (encType != QZS_NULL) {
            composite = trueType;
        } else if (IsStandard14Font(font.get()) && trueType) {
            // StandardEncoding is not one of the two encodings allowed for TrueType, hence
            // composite. The base is still set so that its table can supply glyph names.
            info.baseEncoding = PdfNameAtom("StandardEncoding");
            composite = true;
        }
        // Metrics that could not load the encoding (a font without program and without an
        // encoding of its own) leave the names to the base encoding the font implies.
        bool anyName = false;
        for (const auto& n : info.glyphNames)
            anyName = anyName || !n.empty();
        // The table is used only when not a single name was loaded, so its names do not mix with
        // the font's own. A 0 entry leaves that code's name empty.
        if (const std::uint16_t(*table)[256] = BuiltinTable(info.baseEncoding); table && !anyName)
            for (std::uint32_t c = 0; c < 256; ++c)
                if ((*table)[c] != 0) info.glyphNames[c] = glyphs::NameAt(*table, c);
        const std::string name = FontNameOf(font.get());
        info.isSymbol = name == "Symbol";
        info.isZapfDingbats = name == "ZapfDingbats";

        // A simple TrueType font could not carry these names under an encoding allowed for it:
        // the composite font keeps every glyph.
        if (!composite && IsNonSymbolicTrueTypeSubstitute(info, s.get()) &&
            !FitsSimpleTrueType(info, part))
            composite = true;
        ComPtr<IQZK_Font> made = creator->CreateFontDict(info, s.get(), composite ? 1u : 0u);
        // If nothing was made, or the same object came back, no flag is set and the source font is
        // what gets cached.
        if (made && !SameObject(made.get(), font.get())) {
            result.substituted = 1;
            result.handle = std::uint64_t(reinterpret_cast<std::uintptr_t>(resource));
        }
        return Keep(t, fontId, made ? made : font);
    }

    if (p->GetFontType() == 5) {
        // This route returns by itself, so a font with a type 5 program does not reach the
        // TrueType rules below.
        ComPtr<IQZK_Font> made = creator->GetFontDictBuilder()->ReplaceOpenTypeProgram(font, p);
        if (made && !SameObject(made.get(), font.get())) result.programReplaced = 1;
        return Keep(t, fontId, made ? made : font);
    }

    if (subtype == PdfNameAtom("TrueType")) {
        // The conditions repeat those of FontNeedsConversion. Differences are noted only for a
        // non-symbolic font, since the cmap count alone decides for a symbolic one, and they are
        // reported only once a different font object exists.
        bool convert = false, differences = false;
        if (IsSymbolicFont(font.get())) {
            convert = p->GetCharmapCount() != 1 && CmapRule(t);
        } else {
            const EncodingFacts f = ReadEncoding(font.get());
            convert = EncodingNeedsRebuild(f);
            differences = f.type == QZS_DICTIONARY && f.differences;
        }
        if (!convert) return Keep(t, fontId, font);
        ComPtr<IQZK_Font> made = creator->GetFontDictBuilder()->ConvertTrueTypeToType0(font, p);
        if (made && !SameObject(made.get(), font.get()) && differences)
            result.reencodedForDifferences = 1;
        return Keep(t, fontId, made ? made : font);
    }
    return Keep(t, fontId, font);
}
