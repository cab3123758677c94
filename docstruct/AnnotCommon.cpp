/*
 * Edits annotation arrays, annotation dictionaries and coordinate arrays in place through the
 * host's object interfaces. CleanPageAnnots runs CleanAnnotsArray before it asks the page for its
 * count, so the indexes a caller then passes to AnnotAt refer to what survived the clean-up.
 * ShiftCoordinates and ScaleCoordinates differ only in the function they hand to RewriteNumbers,
 * which does the walking and keeps the visit rules. No state outlives a call: the set of visited
 * arrays is built anew each time.
 */
#include "docstruct/AnnotCommon.h"

#include "core/CBaseConverter.h"
#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "docstruct/DocStructObjects.h"
#include "platform/bstr.h"
#include "platform/limits.h"

namespace docstruct
{

LONG CleanPageAnnots(IQZK_Page* page, CBaseConverter& converter)
{
    ComPtr<IQZS_Object> dict;
    CheckHr(page->GetDictionary(dict.put()));
    if (!dict) _com_issue_error(E_POINTER);
    if (ComPtr<IQZS_Object> annots = CosObj(dict).Key(PdfNameAtom("Annots")))
        CleanAnnotsArray(annots.get(), dict.get(), converter);
    LONG count = 0;
    // Read after the clean-up, because each removed item lowers the count; an earlier value could
    // send the caller's loop past the end.
    CheckHr(page->GetAnnotCount(&count));
    return count;
}

ComPtr<IQZK_Annotation> AnnotAt(IQZK_Page* page, LONG index)
{
    ComPtr<IQZK_Annotation> annotation;
    CheckHr(page->GetAnnot(index, annotation.put()));
    if (!annotation) _com_issue_error(E_POINTER);
    return annotation;
}

bool RemoveKidsOfOwnParent(IQZS_Object* annot)
{
    ComPtr<IQZS_Object> kids = CosObj(annot).Key(PdfNameAtom("Kids"));
    if (!kids) return false;
    if (CosObj(kids).Type() != QZS_ARRAY) {
        CheckHr(annot->Remove(PdfNameAtom("Kids")));
        return false;
    }
    // Only the one-item case is examined further; an empty array or one with several kids stays as
    // it is.
    if (CosObj(kids).Count() != 1) return false;
    ComPtr<IQZS_Object> parent = CosObj(annot).Key(PdfNameAtom("Parent"));
    ComPtr<IQZS_Object> only;
    CheckHr(kids->GetItem(0, only.put()));
    // The match is by object identity, not by content, and a direct or missing "Parent" leaves
    // "Kids" in place.
    if (!parent || !CosObj(parent).IsIndirect() || !SameObject(only.get(), parent.get()))
        return false;
    CheckHr(annot->Remove(PdfNameAtom("Kids")));
    return true;
}

void CleanAnnotsArray(IQZS_Object* annots, IQZS_Object* pageDict, CBaseConverter& converter)
{
    if (!annots || !pageDict) return;
    if (CosObj(annots).Type() != QZS_ARRAY) {
        CheckHr(pageDict->Remove(PdfNameAtom("Annots")));
        return;
    }
    int count = 0;
    CheckHr(annots->GetCount(&count));
    // Going down keeps the unvisited indexes valid: removing item 2 of 5 moves only items 3 and 4,
    // which have been checked already.
    for (int i = count - 1; i >= 0; --i) {
        ComPtr<IQZS_Object> item;
        CheckHr(annots->GetItem(i, item.put()));
        bool valid = CosObj(item).Type() == QZS_DICTIONARY;
        if (valid) valid = CosObj(item).Key(PdfNameAtom("Subtype")).Type() == QZS_NAME;
        if (valid) continue;
        CheckHr(annots->RemoveItems(i, 1));
        converter.ReportMessage(StringId("pdfa.msg.fix.remove_annot_invalid"), kSeverityFix,
                                kObjectPage);
    }
}

namespace
{

// Applies change(value, position) to every number of array and of the arrays inside it.
template <class Change>
void RewriteNumbers(IQZS_Object* array, IdentitySet& visited, int depth, const Change& change)
{
    // The outermost array has depth 0, so arrays at depth kMaxCoordinateNesting are still
    // rewritten and those one level deeper are not.
    if (CosObj(array).Type() != QZS_ARRAY || depth > qz::limits::kMaxCoordinateNesting) return;
    if (!visited.Insert(array)) return; // an array that contains itself is rewritten once
    int count = 0;
    CheckHr(array->GetCount(&count));
    for (int i = 0; i < count; ++i) {
        int type = QZS_NULL;
        CheckHr(array->GetItemType(i, &type));
        if (type == QZS_ARRAY) {
            ComPtr<IQZS_Object> inner;
            CheckHr(array->GetItem(i, inner.put()));
            RewriteNumbers(inner.get(), visited, depth + 1, change);
        } else if (type == QZS_INTEGER || type == QZS_REAL) {
            // Other items (names, nulls) are no coordinates and stay as they are.
            double value = 0;
            CheckHr(array->GetItemReal(i, 0, &value));
            // Integers come back as reals too. The index passed on is the position in this array,
            // not in the outer one.
            CheckHr(array->SetItemReal(i, change(value, i), 6));
        }
    }
}

} // namespace

void ShiftCoordinates(IQZS_Object* array, double dx, double dy)
{
    IdentitySet visited;
    // With dx 10 and dy 5, [1 2 3 4] becomes [11 7 13 9].
    RewriteNumbers(array, visited, 0,
                   [&](double v, int i) { return v + ((i % 2 == 0) ? dx : dy); });
}

void ScaleCoordinates(IQZS_Object* array, double factor)
{
    IdentitySet visited;
    RewriteNumbers(array, visited, 0, [&](double v, int) { return v * factor; });
}

int PageNumberOf(IQZK_Page* page)
{
    if (!page) return -1;
    LONG number = -1;
    CheckHr(page->GetNumber(&number));
    return int(number);
}

void ReportAt(CBaseConverter& converter, ATOM32 messageId, ReportSeverity severity,
              ReportObjectKind objectKind, int location)
{
    CConfig* context = converter.GetContext();
    if (!context || !context->report) return;
    context->report->AddMessage(messageId, ReportParams(), severity, objectKind, location);
}

} // namespace docstruct
