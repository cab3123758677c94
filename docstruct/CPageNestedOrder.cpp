/*
 * Makes a page's boxes fit inside one another and leaves it with either a trim box or an art box.
 * Convert corrects the crop box while reading, notes the other mismatches in flags, and then
 * repairs the bleed box before the trim or art box, since the later box is cut to the earlier
 * ones. The repairs read their boxes again, so they work on what was already written. Finish looks
 * at the document as a whole and, for PDF/X-4, points existing viewer preferences at the bleed or
 * media box.
 */
#include "docstruct/CPageNestedOrder.h"

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/PDFHelpers.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "docstruct/DocStructObjects.h"
#include "docstruct/ReadPageBoxWithDefault.h"

using namespace docstruct;

namespace
{

enum BoxFlags : unsigned {
    kDropArt = 0x2,
    kCreateTrim = 0x4,
    kTrimOutsideBleed = 0x8,
    kTrimOutsideCrop = 0x10,
    kBleedOutsideCrop = 0x20,
    kTrimOutsideMedia = 0x40,
    kBleedOutsideMedia = 0x80,
    kMediaBoxSet = 0x100, // here: the crop box was clipped to the media box
};

constexpr int kInclusive = 1;

bool Differs(const PDFRect& a, const PDFRect& b)
{
    return a.x0 != b.x0 || a.y0 != b.y0 || a.x1 != b.x1 || a.y1 != b.y1;
}

PDFRect EffectiveBox(IQZK_Page* page, LONG type)
{
    double v[4] = {0, 0, 0, 0};
    CheckHr(page->GetBox(type, v));
    PDFRect r{v[0], v[1], v[2], v[3]};
    return NormalizeRect(r);
}

bool Read(IQZS_Object* dict, ATOM32 key, PDFRect* out)
{
    ComPtr<IQZS_Object> array = GetPageBox(dict, key);
    // A missing box and one that is not a readable rectangle give the same false; a caller that
    // must tell them apart tests GetPageBox first.
    return array && ReadRectArray(array.get(), out);
}

} // namespace

PDFRect CPageNestedOrder::Clip(const PDFRect& a, const PDFRect& b)
{
    PDFRect r;
    CopyRect(r, a);
    NormalizeRect(r);
    PDFRect nb;
    CopyRect(nb, b);
    NormalizeRect(nb);
    // Boxes that do not meet have no common part, so b is used whole, and the result lies within b
    // either way. 0 0 700 900 clipped to 0 0 600 800 gives 0 0 600 800, and 700 0 800 100 clipped
    // to the same box gives 0 0 600 800 too.
    if (!IntersectRect(r, nb)) return nb;
    return r;
}

bool CPageNestedOrder::Convert(IUnknown* object)
{
    ComPtr<IQZK_Page> page = ComPtr<IUnknown>(object).As<IQZK_Page>();
    if (!page) return false;
    ComPtr<IQZS_Object> dict;
    CheckHr(page->GetDictionary(dict.put()));
    if (!dict) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Document> cos;
    CheckHr(dict->GetDocument(cos.put()));
    CConfig* context = GetContext();
    const auto write = [&](ATOM32 key, const PDFRect& r) {
        SetRectArray(dict.get(), cos.get(), context, key, r);
    };
    const auto clipInto = [&](ATOM32 key, const PDFRect& a, const PDFRect& b) {
        const PDFRect c = Clip(a, b);
        // Works on a copy because NormalizeRect changes its argument; a box already within b is
        // not written again.
        PDFRect na;
        CopyRect(na, a);
        if (Differs(c, NormalizeRect(na))) write(key, c);
    };

    PDFRect media;
    // Every other box is measured against this one, so without it the page is left as it is.
    if (!Read(dict.get(), PdfNameAtom("MediaBox"), &media)) {
        ReportMessage(StringId("pdfa.msg.err.mbox.missing"), kSeverityError, kObjectPage);
        return false;
    }
    NormalizeRect(media);
    unsigned flags = 0;

    // A crop box reaching past the media box is clipped to it: what lies outside the media
    // box was never shown, and enlarging the media box instead would bring it onto the page.
    const bool hasCrop = GetPageBox(dict.get(), PdfNameAtom("CropBox")) != nullptr;
    PDFRect crop;
    if (hasCrop) {
        if (!Read(dict.get(), PdfNameAtom("CropBox"), &crop)) {
            write(PdfNameAtom("CropBox"), media);
            crop = media;
        } else {
            NormalizeRect(crop);
            if (!RectContains(media, crop, kInclusive)) {
                crop = Clip(crop, media);
                write(PdfNameAtom("CropBox"), crop);
                flags |= kMediaBoxSet;
            }
        }
    }

    const bool hasTrim = GetPageBox(dict.get(), PdfNameAtom("TrimBox")) != nullptr;
    const bool hasArt = GetPageBox(dict.get(), PdfNameAtom("ArtBox")) != nullptr;
    // A PDF/X page carries either a trim box or an art box: with none a trim box is created, with
    // both the art box goes and the trim box is the one checked.
    const int count = int(hasTrim) + int(hasArt);
    PDFRect trim;
    if (hasTrim)
        ReadPageBoxWithDefault(dict.get(), 3, &trim);
    else if (hasArt)
        ReadPageBoxWithDefault(dict.get(), 4, &trim);
    if (count == 0) flags |= kCreateTrim;
    if (count == 2) flags |= kDropArt;
    const bool hasBleed = GetPageBox(dict.get(), PdfNameAtom("BleedBox")) != nullptr;
    PDFRect bleed;
    if (hasBleed) ReadPageBoxWithDefault(dict.get(), 2, &bleed);

    if (hasBleed && count > 0 && !RectContains(bleed, trim, kInclusive)) flags |= kTrimOutsideBleed;
    if (hasCrop && count > 0 && !RectContains(crop, trim, kInclusive)) flags |= kTrimOutsideCrop;
    if (count > 0 && !RectContains(media, trim, kInclusive)) flags |= kTrimOutsideMedia;
    if (hasCrop && hasBleed && !RectContains(crop, bleed, kInclusive)) flags |= kBleedOutsideCrop;
    if (hasBleed && !RectContains(media, bleed, kInclusive)) flags |= kBleedOutsideMedia;

    // With neither box present this names "ArtBox", but it is then unused, because the three flags
    // that lead to it need count > 0.
    const ATOM32 trimKey = hasTrim ? PdfNameAtom("TrimBox") : PdfNameAtom("ArtBox");
    const int trimType = hasTrim ? 3 : 4;
    const auto cropOrMedia = [&] {
        PDFRect r = media;
        ReadPageBoxWithDefault(dict.get(), 1, &r);
        return r;
    };
    // The bleed box comes first so that the trim is then cut to its corrected extent.
    if (flags & kBleedOutsideMedia)
        clipInto(PdfNameAtom("BleedBox"), EffectiveBox(page.get(), QZK_BOX_BLEED), media);
    if (flags & kBleedOutsideCrop) {
        PDFRect b = media;
        ReadPageBoxWithDefault(dict.get(), 2, &b);
        clipInto(PdfNameAtom("BleedBox"), b, cropOrMedia());
    }
    if (flags & kTrimOutsideBleed)
        clipInto(trimKey, EffectiveBox(page.get(), trimType),
                 EffectiveBox(page.get(), QZK_BOX_BLEED));
    if (flags & kTrimOutsideMedia) {
        PDFRect t = media;
        ReadPageBoxWithDefault(dict.get(), trimType, &t);
        clipInto(trimKey, t, media);
    }
    if (flags & kTrimOutsideCrop) {
        PDFRect t = media;
        ReadPageBoxWithDefault(dict.get(), trimType, &t);
        clipInto(trimKey, t, cropOrMedia());
    }
    // Runs after the bleed repairs and reads their result. With a media box of 0 0 600 800 and a
    // bleed box of -10 -10 610 810, the bleed box has become 0 0 600 800 and the new trim box
    // takes the same values.
    if (flags & kCreateTrim) {
        PDFRect t = media;
        if (hasBleed)
            ReadPageBoxWithDefault(dict.get(), 2, &t);
        else if (hasCrop)
            ReadPageBoxWithDefault(dict.get(), 1, &t);
        write(PdfNameAtom("TrimBox"), t);
    }
    if (flags & kDropArt) CheckHr(dict->Remove(PdfNameAtom("ArtBox")));

    if (flags) ReportMessage(StringId("pdfa.msg.fix.fixed.pageboxes"), kSeverityFix, kObjectPage);
    return true;
}

bool CPageNestedOrder::Finish()
{
    CConfig* context = GetContext();
    if (!context || !context->settings || context->settings->pdfxStandard != 3) return true;
    ComPtr<IQZK_Document> doc = GetDocument();
    if (!doc) _com_issue_error(E_POINTER);
    ComPtr<IQZK_Pages> pages;
    CheckHr(doc->GetPages(pages.put()));
    if (!pages) _com_issue_error(E_POINTER);
    LONG n = 0;
    CheckHr(pages->GetCount(&n));
    // Starts true, and the first page without a bleed box ends the search; a document with no
    // pages therefore keeps true and gets "BleedBox".
    bool allBleed = true;
    for (LONG i = 0; i < n && allBleed; ++i) {
        ComPtr<IQZK_Page> page;
        CheckHr(pages->GetItem(i, page.put()));
        ComPtr<IQZS_Object> dict;
        if (page) CheckHr(page->GetDictionary(dict.put()));
        allBleed = dict && GetPageBox(dict.get(), PdfNameAtom("BleedBox")) != nullptr;
    }
    const ATOM32 target = allBleed ? PdfNameAtom("BleedBox") : PdfNameAtom("MediaBox");
    ComPtr<IQZS_Object> catalog = GetCatalog(GetCos(doc.get()).get());
    ComPtr<IQZS_Object> prefs = CosObj(catalog).Key(PdfNameAtom("ViewerPreferences"));
    if (CosObj(prefs).Type() != QZS_DICTIONARY) return true;
    for (ATOM32 key : {PdfNameAtom("PrintClip"), PdfNameAtom("PrintArea"), PdfNameAtom("ViewArea"),
                       PdfNameAtom("ViewClip")}) {
        // Only entries already present are changed; none is added.
        if (!CosObj(prefs).HasKey(key)) continue;
        ATOM32 value = 0;
        CheckHr(prefs->GetNameOf(key, 0, 0, &value));
        if (value != target) CheckHr(prefs->SetName(key, target));
    }
    return true;
}
