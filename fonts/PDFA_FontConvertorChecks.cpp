// The per-element checks of the font converter: each looks at the codes of the current element
// that are new for the font (newCodes_) and answers finding bits; a bit already in the font's
// findings is answered at once, so a font is examined by a check only until it fails.
#include <cmath>
#include <vector>

#include "core/CConfig.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "fontdict/FF_Font.h"
#include "fontdict/FontDictQueries.h"
#include "fontdict/GlyphTables.h"
#include "fontdict/PDFA_FontMetrics.h"
#include "fonts/PDFA_FontConvertor.h"
#include "platform/bstr.h"

namespace
{

// A null font gives a null dictionary, while a failing host call raises.
ComPtr<IQZS_Object> DictOf(IQZK_Font* font)
{
    ComPtr<IQZS_Object> dict;
    if (font) CheckHr(font->GetObject(dict.put()));
    return dict;
}

} // namespace

// Works in two stages: a simple font's Widths array must first be long enough, then each new
// code's declared width is compared with the width the glyph really has. Without metrics, or
// without a program for a font that is not Type 3, there is nothing to compare against and the
// answer is 0.
std::uint32_t PDFA_FontConvertor::CheckWidths(std::int32_t fontId)
{
    auto it = fontRecords_.find(fontId);
    if (it == fontRecords_.end() || !it->second->font || !it->second->metrics) return 0;
    FontRecord& record = *it->second;
    if (record.findings & kFontFindingWidths) return kFontFindingWidths;
    IQZK_Font* font = record.font.get();
    const bool type3 = record.subtype == PdfNameAtom("Type3");
    if (!type3 && !record.program) return 0;
    // Type 0 fonts are left out because their widths are kept in the CIDFont's W array. Once the
    // array has passed, widthsCover spares later elements these dictionary reads.
    if (!record.type0 && !record.widthsCover) {
        ComPtr<IQZS_Object> dict = DictOf(font);
        int first = 0, last = 255;
        CheckHr(dict->GetIntegerOf(PdfNameAtom("FirstChar"), 0, &first));
        CheckHr(dict->GetIntegerOf(PdfNameAtom("LastChar"), 255, &last));
        ComPtr<IQZS_Object> widths = CosObj(dict).KeyOrAbsent(PdfNameAtom("Widths"));
        // A Widths entry that is absent or not an array leaves n at 0, so it counts as too short
        // for an ordinary range.
        int n = 0;
        if (CosObj(widths).Type() == QZS_ARRAY) CheckHr(widths->GetCount(&n));
        // FirstChar 32 and LastChar 126 need 95 entries, so 94 are a finding. The 64-bit
        // arithmetic keeps extreme dictionary values from overflowing.
        if (std::int64_t(n) < std::int64_t(last) - first + 1) return kFontFindingWidths;
        record.widthsCover = true;
    }
    PDFA_FontMetrics& metrics = *record.metrics;
    for (std::uint16_t c : newCodes_) {
        // A Type 3 glyph is a content stream, so its declared width is compared with the one from
        // its glyph procedure, to within 0.1. Other fonts go from code to glyph and allow a
        // difference of 1: declared 500 against 501 passes, against 502 fails.
        if (type3) {
            if (std::fabs(metrics.GetWidth(c) - metrics.GetGlyphProcWidth(c)) > 0.1)
                return kFontFindingWidths;
        } else if (std::fabs(metrics.GetWidth(c) - record.program->GetWidth(metrics.CodeToGid(c))) >
                   1) {
            return kFontFindingWidths;
        }
    }
    return 0;
}

// Adjusts the numbers of a TJ array so that text advancing by the program's widths lands where the
// declared widths had put it. Existing numbers are changed in place and none are added, so text
// that is a single string is left alone, and a difference after the last number has nowhere to go.
void PDFA_FontConvertor::CompensateWidths(IQZK_Element* element, std::int32_t fontId,
                                          std::int32_t oldId)
{
    auto it = fontRecords_.find(fontId);
    if (!element || it == fontRecords_.end() || !it->second->program || !it->second->metrics)
        return;
    FontRecord& record = *it->second;
    if (GetFontSubtype(record.font.get()) == PdfNameAtom("Type3")) return;
    ComPtr<IQZS_Object> text;
    CheckHr(element->GetText(text.put()));
    if (CosObj(text).Type() != QZS_ARRAY) return;
    ComPtr<IQZK_TextState> state;
    CheckHr(element->GetTextState(state.put()));
    FontRecord* old = nullptr;
    // After a replacement the layout was made with the former font's widths, so its record is
    // looked up too. If it has none, the current font's declared widths are used.
    if (oldId != fontId)
        if (auto o = fontRecords_.find(oldId); o != fontRecords_.end()) old = o->second.get();

    CConfig* context = GetContext();
    ComPtr<IQZK_Document> doc = GetDocument();
    ComPtr<IQZS_Document> cos;
    CheckHr(doc->GetCosDocument(cos.put()));
    ComPtr<IQZS_Object> work;
    CheckHr(context->qzs->NewArray(1, cos.get(), 0, work.put()));

    // d is the sum of declared minus program width since the last number. It runs on across
    // neighbouring strings until a number takes it up.
    double d = 0;
    int n = 0;
    CheckHr(text->GetCount(&n));
    for (int i = 0; i < n; ++i) {
        ComPtr<IQZS_Object> item;
        CheckHr(text->GetItem(i, item.put()));
        const int type = CosObj(item).Type();
        if (type == QZS_INTEGER || type == QZS_REAL) {
            // A TJ number is subtracted from the position, so a missing advance is made up by a
            // smaller number. One glyph declared 600 wide with a program width of 500 gives d =
            // 100, and a following -20 becomes -120.
            if (d != 0) {
                double v = 0;
                CheckHr(item->GetReal(&v));
                CheckHr(text->SetItemReal(i, v - d, 5));
            }
            // The number has absorbed the difference, so the next string starts from zero.
            d = 0;
            continue;
        }
        if (type != QZS_STRING) continue;
        // The host decodes codes from an element's text, so each string is put into the element
        // alone, in a one-item array, and its codes are read back. During the loop the element
        // therefore holds a fragment of its text.
        CheckHr(work->RemoveAll());
        CheckHr(work->InsertItem(-1, item.get(), 0));
        CheckHr(element->SetText(work.get(), state.get()));
        LONG count = 0;
        CheckHr(element->GetCharCount(&count));
        std::vector<std::uint16_t> codes(std::size_t(count > 0 ? count : 0));
        if (count > 0) CheckHr(element->GetCharCodes(codes.data()));
        for (std::uint16_t c : codes) {
            double w = record.metrics->GetWidth(c);
            // A nonzero width of the former font wins. A zero width is believed when that font had
            // a program; without one it is taken as unknown, and the current font's declared width
            // stays in use.
            if (old && old->metrics) {
                const double ow = old->metrics->GetWidth(c);
                if (ow != 0)
                    w = ow;
                else if (old->program)
                    w = 0;
            }
            const double p = record.program->GetWidth(record.metrics->CodeToGid(c));
            // The tolerance is the one CheckWidths uses, so rounding differences of up to 1
            // neither count nor add up over a long string.
            if (std::fabs(w - p) > 1) d += w - p;
        }
    }
    // Puts the whole corrected array back in place of the last fragment, so it has to follow the
    // loop.
    CheckHr(element->SetText(text.get(), state.get()));
}

// Asks the host just for fonts whose record has no program and no earlier finding.
std::uint32_t PDFA_FontConvertor::CheckUnembedded(std::int32_t fontId)
{
    ComPtr<IQZK_Document> doc = GetDocument();
    auto it = fontRecords_.find(fontId);
    if (!doc || it == fontRecords_.end()) return 0;
    FontRecord& record = *it->second;
    if (record.findings & kFontFindingUnembedded) return kFontFindingUnembedded;
    // A font with an embedded program is embedded whatever its dictionary says: no finding,
    // and no host calls per text element for the many that are.
    if (record.program) return kFontFindingNone;
    ComPtr<IQZK_Font> font;
    CheckHr(doc->GetFont(fontId, font.put()));
    // Type 3 glyphs are content streams inside the font itself, so there is no program that could
    // be left out.
    if (!font || GetFontSubtype(font.get()) == PdfNameAtom("Type3")) return 0;
    VARIANT_BOOL embedded = VARIANT_FALSE;
    CheckHr(font->IsEmbedded(&embedded));
    return !embedded && !record.program ? kFontFindingUnembedded : kFontFindingNone;
}

// Looks for new codes that lead to no real glyph: in a Type 3 font those without a glyph
// procedure, in others those mapped to glyph 0 or past the program's last glyph.
std::uint32_t PDFA_FontConvertor::CheckGlyphs(std::int32_t fontId)
{
    auto it = fontRecords_.find(fontId);
    if (it == fontRecords_.end() || !it->second->font || !it->second->metrics) return 0;
    FontRecord& record = *it->second;
    const std::uint32_t mask = kFontFindingMissingGlyph | kFontFindingNotdef;
    if (record.findings & mask) return record.findings & mask;
    const ConverterParams* settings = GetContext() ? GetContext()->settings.get() : nullptr;
    const int part = settings ? settings->part : 2;
    const bool type3 = record.subtype == PdfNameAtom("Type3");
    std::uint32_t bits = 0;
    for (std::uint16_t c : newCodes_) {
        // With both bits set, further codes cannot change the answer.
        if (bits == mask) break;
        bool missing;
        if (type3) {
            missing = !record.metrics->GetCharProc(c);
        } else {
            const std::uint32_t g = record.metrics->CodeToGid(c);
            // Glyph 0 is .notdef. Glyph numbers start at 0, so a program with 100 glyphs ends at
            // 99 and glyph 100 is missing.
            missing = g == 0 || (record.program && g >= record.program->GetNumGlyphs());
        }
        // Outside part 1, code 0 is reported separately as a use of .notdef. In part 2 a missing
        // code 0 gives the Notdef bit and a missing code 65 the MissingGlyph bit; in part 1 both
        // give MissingGlyph.
        if (missing) bits |= (part == 1 || c != 0) ? kFontFindingMissingGlyph : kFontFindingNotdef;
    }
    return bits;
}

// Takes one of three routes: a font with a ToUnicode map is judged by the values it gives, a
// simple font without one by its encoding and glyph names, and a Type 0 font without one by its
// character collection. Nothing is asked at conformance 1 or outside PDF/A.
std::uint32_t PDFA_FontConvertor::CheckUnicode(std::int32_t fontId)
{
    CConfig* context = GetContext();
    ConverterParams* settings = context ? context->settings.get() : nullptr;
    if (!settings || settings->conformance == 1 || settings->mode != kModePDFA) return 0;
    auto it = fontRecords_.find(fontId);
    if (it == fontRecords_.end() || !it->second->font) return 0;
    FontRecord& record = *it->second;
    const std::uint32_t mask = kFontFindingNoUnicode | kFontFindingInvalidUnicode;
    if (record.findings & mask) return record.findings & mask;
    IQZK_Font* font = record.font.get();
    const bool type3 = GetFontSubtype(font) == PdfNameAtom("Type3");
    const bool type0 = IsType0Font(font);
    ComPtr<IQZS_Object> dict = DictOf(font);

    if (HasToUnicode(font)) {
        if (!record.metrics || (!type3 && !record.program)) return 0;
        std::uint32_t bits = 0;
        for (std::uint16_t c : newCodes_) {
            const std::uint32_t v = record.metrics->MapCodeToUnicode(c);
            // Zero, U+FEFF and U+FFFE do not stand for a character, so a code mapped to one of
            // them counts as unmapped.
            if (v == 0 || v == 0xFEFF || v == 0xFFFE) {
                bits |= kFontFindingInvalidUnicode;
                // Remembers the code for FinishFonts, which hands these codes to RebuildToUnicode.
                // Codes of symbolic Type 0 fonts are not noted, so they do not start a rebuild.
                if (!(type0 && IsSymbolicFont(font))) record.invalidUnicodeCodes[c] = c;
            } else if (v >= 0xE000 && v <= 0xF8FF && settings->part > 1 &&
                       settings->conformance == 0) {
                // An ActualText string in the current marked-content properties supplies the
                // meaning of the text, so a private-use value is then accepted.
                ComPtr<IQZS_Object> actual;
                if (CosObj(markedContentProperties_).Type() == QZS_DICTIONARY)
                    actual =
                        CosObj(markedContentProperties_).KeyOrAbsent(PdfNameAtom("ActualText"));
                if (CosObj(actual).Type() == QZS_STRING) continue;
                if (settings->autoPDFAConformance) {
                    ReportMessage(StringId("pdfa.msg.warn.font_map_PUA"), kSeverityWarning,
                                  kObjectElement);
                    // Lowering the run takes effect at once: the private-use branch requires
                    // conformance 0, so the remaining codes of this loop skip it, and later calls
                    // return at the top.
                    settings->conformance = 1;
                } else {
                    bits |= kFontFindingPrivateUse;
                }
            }
        }
        return bits;
    }

    if (!type0) {
        ComPtr<IQZS_Object> encoding = CosObj(dict).KeyOrAbsent(PdfNameAtom("Encoding"));
        ATOM32 name = CosObj(encoding).Name();
        // A dictionary without Differences means the same as its BaseEncoding. With Differences
        // the base alone does not settle the names, and the glyph names are examined below.
        if (CosObj(encoding).Type() == QZS_DICTIONARY &&
            !CosObj(encoding).KeyOrAbsent(PdfNameAtom("Differences")))
            name = CosObj(encoding).KeyOrAbsent(PdfNameAtom("BaseEncoding")).Name();
        // These named encodings give their codes known characters, so no glyph needs to be looked
        // at.
        if (name &&
            (name == PdfNameAtom("WinAnsiEncoding") || name == PdfNameAtom("MacExpertEncoding") ||
             name == PdfNameAtom("MacRomanEncoding")))
            return 0;
        const bool symbolic = IsSymbolicFont(font);
        const bool trueType = GetFontSubtype(font) == PdfNameAtom("TrueType");
        if (trueType && !symbolic && settings->part != 1) return 0;
        if (!record.metrics || (!type3 && !record.program)) return 0;
        record.metrics->LoadEncoding();
        // A symbolic font's names are judged against the Symbol table, or the ZapfDingbats
        // table for the font of that name; a symbolic TrueType font names its codes by the
        // program's own names of their glyphs.
        const auto& table = FontNameOf(font) == "ZapfDingbats" ? glyphs::kZapfDingbatsGlyphs
                                                               : glyphs::kSymbolGlyphs;
        for (std::uint16_t c : newCodes_) {
            if (!symbolic) {
                std::uint32_t unicode = 0;
                // For a nonsymbolic font, one glyph name without a Unicode value is enough to
                // fail.
                if (!GetUnicodeOfGlyphName(record.metrics->GlyphName(c), &unicode))
                    return kFontFindingNoUnicode;
                continue;
            }
            const std::string name =
                trueType ? record.program->GetGlyphName(record.metrics->CodeToGid(c))
                         : record.metrics->GlyphName(c);
            if (glyphs::CodeOf(table, name) < 0) return kFontFindingNoUnicode;
        }
        return 0;
    }

    ComPtr<IQZS_Object> encoding = CosObj(dict).KeyOrAbsent(PdfNameAtom("Encoding"));
    // In part 1 a missing Encoding or an Identity CMap ends the check without a finding. In other
    // parts the Ordering decides for those as well.
    if (settings->part == 1) {
        if (!encoding) return 0;
        const std::string name =
            CosObj(encoding).Type() == QZS_NAME ? qz::Utf16ToUtf8(CosObj(encoding).Text()) : "";
        if (name == "Identity-H" || name == "Identity-V") return 0;
    }
    ComPtr<IQZS_Object> descendants = CosObj(dict).KeyOrAbsent(PdfNameAtom("DescendantFonts"));
    ComPtr<IQZS_Object> first;
    if (CosObj(descendants).Type() == QZS_ARRAY) {
        int n = 0;
        CheckHr(descendants->GetCount(&n));
        if (n > 0) CheckHr(descendants->GetItem(0, first.put()));
    }
    if (CosObj(first).Type() != QZS_DICTIONARY) return 0;
    ComPtr<IQZS_Object> info = CosObj(first).KeyOrAbsent(PdfNameAtom("CIDSystemInfo"));
    if (CosObj(info).Type() != QZS_DICTIONARY) return 0;
    ComPtr<IQZS_Object> ordering = CosObj(info).KeyOrAbsent(PdfNameAtom("Ordering"));
    if (CosObj(ordering).Type() != QZS_STRING) return 0;
    const std::string o = qz::Utf16ToUtf8(CosObj(ordering).Text());
    // These character collections have published mappings from CID to Unicode. An Ordering of
    // Japan1 therefore passes, while Identity says nothing about characters and falls through to
    // the finding.
    for (const char* known : {"Adobe-CNS1", "Adobe-GB1", "Adobe-Japan1", "Adobe-Korea1", "CNS1",
                              "GB1", "Japan1", "Korea1"})
        if (o == known) return 0;
    return kFontFindingNoUnicode;
}
