/*
 * Works page by page in two passes: ConvertAnnot moves, cleans or merely marks each annotation,
 * and RemoveMarkedAnnots afterwards takes the marked ones off the page and out of the form. Marks
 * are kept in removals_ as an index and a message, so nothing may be deleted while the indices are
 * still being collected. Convert sets page_ for these passes, and ConvertAnnot raises an error
 * without it. Init has to fill subtypes_ first, because an annotation whose subtype is not in that
 * set is removed.
 */
#include "docstruct/CPDFX_AnnotConverter.h"

#include <vector>

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/PDFRect.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "docstruct/DocStructObjects.h"

using namespace docstruct;

namespace
{

// How far beside the bleed box a moved annotation is put.
constexpr double kMoveDistance = 30.0;
// How much an annotation's rectangle is grown before it is tested against the bleed box, so
// that one lying exactly on its edge counts as meeting it.
constexpr double kRectGrowth = 0.01;

} // namespace

CPDFX_AnnotConverter::~CPDFX_AnnotConverter() = default;

bool CPDFX_AnnotConverter::IsPdfX4() const
{
    CConfig* c = GetContext();
    return c && c->settings && c->settings->pdfxStandard == 3;
}

void CPDFX_AnnotConverter::Init()
{
    if (IsPdfX4()) {
        InsertSubtypes(subtypes_, kAnnotSubtypesPart2);
        InsertSubtypes(subtypes_, kAnnotSubtypesPDFX4);
    }
    InsertSubtypes(subtypes_, kAnnotSubtypesBase);
}

bool CPDFX_AnnotConverter::Convert(IUnknown* object)
{
    ComPtr<IQZK_Page> page = ComPtr<IUnknown>(object).As<IQZK_Page>();
    if (!page) return false;
    removals_.clear();
    const LONG count = CleanPageAnnots(page.get(), *this);
    page_ = page;
    if (count > 0) {
        for (LONG i = 0; i < count; ++i)
            ConvertAnnot(AnnotAt(page.get(), i).get(), int(i));
        RemoveMarkedAnnots();
    }
    page_ = nullptr;
    return true;
}

void CPDFX_AnnotConverter::RemoveMarkedAnnots()
{
    std::vector<ComPtr<IQZS_Object>> detached;
    // Runs from the highest index down, because each removal shifts the annotations behind it:
    // with marks 1 and 3, taking 1 first would turn 3 into 2.
    for (auto it = removals_.rbegin(); it != removals_.rend(); ++it) {
        ComPtr<IQZK_Annotation> annotation;
        CheckHr(page_->GetAnnot(it->first, annotation.put()));
        ComPtr<IQZS_Object> annot;
        if (annotation) CheckHr(annotation->GetObject(annot.put()));
        if (CosObj(annot).HasDictionary()) {
            detached.push_back(annot);
            // The widget leaves its field's "Kids" (any field: a widget that is no longer on a
            // page must not stay one of the field's appearances); a field left without widgets
            // leaves the form too.
            ComPtr<IQZS_Object> parent = CosObj(annot).Key(PdfNameAtom("Parent"));
            ComPtr<IQZS_Object> kids = CosObj(parent).KeyIfDict(PdfNameAtom("Kids"));
            if (CosObj(kids).Type() == QZS_ARRAY) {
                CheckHr(kids->RemoveItem(annot.get()));
                // For a field with two marked widgets and no others, the first removal leaves one
                // kid and the second none, so the field is added once, after its last widget has
                // gone.
                if (CosObj(kids).Count() == 0) detached.push_back(parent);
            }
        }
        CheckHr(page_->RemoveAnnots(it->first, 1));
        ReportMessage(it->second, kSeverityFix, kObjectPage);
    }
    if (!detached.empty()) {
        // Done after the loop, when detached holds both the removed annotations and the emptied
        // fields; a widget merged with its field can stand in "Fields" itself and has to go from
        // there too.
        ComPtr<IQZS_Object> catalog = GetCatalog(GetCos(GetDocument().get()).get());
        ComPtr<IQZS_Object> form = CosObj(catalog).Key(PdfNameAtom("AcroForm"));
        ComPtr<IQZS_Object> fields = CosObj(form).KeyIfDict(PdfNameAtom("Fields"));
        if (CosObj(fields).Type() == QZS_ARRAY)
            for (const ComPtr<IQZS_Object>& o : detached)
                CheckHr(fields->RemoveItem(o.get()));
    }
    removals_.clear();
}

void CPDFX_AnnotConverter::ConvertAnnot(IQZK_Annotation* annotation, int index)
{
    if (!annotation || !page_) _com_issue_error(E_POINTER);
    CConfig* context = GetContext();
    if (!context || !context->settings) _com_issue_error(E_POINTER);
    // Only marks the annotation. Each use returns at once, so an index enters removals_ no more
    // than once per page, which the removal by index depends on.
    const auto remove = [&] {
        removals_.emplace_back(index, StringId("pdfa.msg.fix.remove_annot"));
    };

    ComPtr<IQZS_Object> annot;
    CheckHr(annotation->GetObject(annot.put()));
    if (!annot) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Object> subtypeName = CosObj(annot).Key(PdfNameAtom("Subtype"));
    const ATOM32 subtype = CosObj(subtypeName).Name();

    // These two skip the steps for the printed area but still pass through the subtype test and
    // the clean-up of entries below.
    if (subtype != PdfNameAtom("TrapNet") && subtype != PdfNameAtom("PrinterMark")) {
        // With this setting the annotation goes whatever its position, since its rectangle has not
        // been read yet.
        if (context->settings->removeAnnotsFromPrintableArea != VARIANT_FALSE) return remove();

        ComPtr<IQZS_Object> ap = CosObj(annot).Key(PdfNameAtom("AP"));
        if (CosObj(ap).Type() == QZS_DICTIONARY &&
            (CosObj(ap).HasKey(PdfNameAtom("R")) || CosObj(ap).HasKey(PdfNameAtom("D"))))
            return remove();

        double b[4] = {0, 0, 0, 0}, a[4] = {0, 0, 0, 0};
        CheckHr(page_->GetBox(QZK_BOX_BLEED, b));
        CheckHr(annotation->GetRect(a));
        PDFRect box{b[0], b[1], b[2], b[3]};
        NormalizeRect(box);
        PDFRect r{a[0], a[1], a[2], a[3]};
        NormalizeRect(r);
        r.x0 -= kRectGrowth, r.y0 -= kRectGrowth, r.x1 += kRectGrowth, r.y1 += kRectGrowth;
        PDFRect overlap;
        CopyRect(overlap, r);
        if (IntersectRect(overlap, box)) {
            double w = r.x1 - r.x0, h = r.y1 - r.y0;
            if (!IsRectNonZero(overlap)) w = h = 1;
            LONG rotation = 0;
            CheckHr(page_->GetRotation(&rotation));
            PDFRect moved;
            // Each case picks the side that is at the right when the page is displayed, as page
            // rotation turns clockwise. Unrotated, with a bleed box ending at x = 600 and a grown
            // rectangle from 99.99 to 200.01, the annotation moves to 630 to 730.02, so dx is
            // 530.01 and dy is 0.
            switch (rotation) {
            case 90:
                moved = {r.x0, box.y1 + kMoveDistance, r.x0 + w, box.y1 + kMoveDistance + h};
                break;
            case 180:
                moved = {box.x0 - kMoveDistance - w, r.y0, box.x0 - kMoveDistance, r.y0 + h};
                break;
            case 270:
                moved = {r.x0, box.y0 - kMoveDistance - h, r.x0 + w, box.y0 - kMoveDistance};
                break;
            default:
                moved = {box.x1 + kMoveDistance, r.y0, box.x1 + kMoveDistance + w, r.y0 + h};
                break;
            }
            const double dx = moved.x0 - r.x0, dy = moved.y1 - r.y1;

            // Line ends, vertices, callouts, ink and quad points are page coordinates of their own
            // and do not follow "Rect", so each is shifted by the same dx and dy.
            if (subtype == PdfNameAtom("Line")) {
                ComPtr<IQZS_Object> line = CosObj(annot).Key(PdfNameAtom("L"));
                bool valid = CosObj(line).Type() == QZS_ARRAY && CosObj(line).Count() == 4;
                for (int i = 0; valid && i < 4; ++i) {
                    int t = QZS_NULL;
                    CheckHr(line->GetItemType(i, &t));
                    valid = t == QZS_INTEGER || t == QZS_REAL;
                }
                if (!valid) return remove();
                ShiftCoordinates(line.get(), dx, dy);
            }
            if (subtype == PdfNameAtom("Polygon") || subtype == PdfNameAtom("PolyLine"))
                ShiftCoordinates(CosObj(annot).Key(PdfNameAtom("Vertices")).get(), dx, dy);
            if (subtype == PdfNameAtom("FreeText")) {
                ComPtr<IQZS_Object> callout = CosObj(annot).Key(PdfNameAtom("CL"));
                const int n = CosObj(callout).Type() == QZS_ARRAY ? CosObj(callout).Count() : 0;
                // A callout line has two or three points, hence 4 or 6 numbers; an array of
                // another length is left alone.
                if (n == 4 || n == 6) ShiftCoordinates(callout.get(), dx, dy);
            }
            if (subtype == PdfNameAtom("Ink"))
                ShiftCoordinates(CosObj(annot).Key(PdfNameAtom("InkList")).get(), dx, dy);
            ShiftCoordinates(CosObj(annot).Key(PdfNameAtom("QuadPoints")).get(), dx, dy);
            const double rect[4] = {moved.x0, moved.y0, moved.x1, moved.y1};
            CheckHr(annotation->SetRect(rect));
        }
    }

    // An annotation whose "Subtype" is missing or not a name fails here as well.
    if (CosObj(subtypeName).Type() != QZS_NAME || !subtypes_.count(CosObj(subtypeName).NameText()))
        return remove();

    bool changed = false;
    if (CosObj(annot).HasKey(PdfNameAtom("A"))) {
        CheckHr(annot->Remove(PdfNameAtom("A")));
        changed = true;
    }
    if (RemoveKidsOfOwnParent(annot.get())) changed = true;
    if (CosObj(annot).HasKey(PdfNameAtom("AA"))) {
        CheckHr(annot->Remove(PdfNameAtom("AA")));
        changed = true;
    }
    if (!IsPdfX4() && CosObj(annot).HasKey(PdfNameAtom("OC"))) {
        CheckHr(annot->Remove(PdfNameAtom("OC")));
        changed = true;
    }
    // One message stands for however many of the entries above were removed.
    if (changed) ReportMessage(StringId("pdfa.msg.fix.annotPDFX"), kSeverityFix, kObjectPage);
}
