/*
 * Removes what a document would run on opening and from its outline. Convert clears the catalog
 * entries, then hands the outline root to RemoveOutlineActions, which follows siblings in a loop
 * and goes down to children by recursion. The visited set is a member, so one set covers the whole
 * recursion and also ends loops that lead back to a higher level.
 */
#include "docstruct/CRemoveActions.h"

#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "platform/limits.h"

using namespace docstruct;

bool CRemoveActions::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> doc = ComPtr<IUnknown>(object).As<IQZK_Document>();
    if (!doc) return false;
    ComPtr<IQZS_Object> catalog = GetCatalog(GetCos(doc.get()).get());
    if (CosObj(catalog).HasKey(PdfNameAtom("OpenAction"))) {
        CheckHr(catalog->Remove(PdfNameAtom("OpenAction")));
        ReportMessage(StringId("pdfa.msg.fix.discard_action_catalog"), kSeverityFix,
                      kObjectDocument);
    }
    if (CosObj(catalog).HasKey(PdfNameAtom("AA"))) CheckHr(catalog->Remove(PdfNameAtom("AA")));
    // The root is walked like an item at depth 0, so the top-level items are at depth 1.
    if (ComPtr<IQZS_Object> outlines = CosObj(catalog).Key(PdfNameAtom("Outlines")))
        RemoveOutlineActions(outlines.get());
    return true;
}

void CRemoveActions::RemoveOutlineActions(IQZS_Object* first, int depth)
{
    // Only nesting through "First" uses stack and is bounded here; a long row of siblings costs
    // none.
    if (depth > qz::limits::kMaxOutlineDepth) return;
    ComPtr<IQZS_Object> item(first);
    while (CosObj(item).HasDictionary()) {
        if (!visited_.Insert(item.get())) return;
        if (CosObj(item).HasKey(PdfNameAtom("A"))) {
            CheckHr(item->Remove(PdfNameAtom("A")));
            ReportMessage(StringId("pdfa.msg.fix.discard_action_outlines"), kSeverityFix,
                          kObjectDocument);
        }
        if (ComPtr<IQZS_Object> child = CosObj(item).Key(PdfNameAtom("First")))
            RemoveOutlineActions(child.get(), depth + 1);
        item = CosObj(item).Key(PdfNameAtom("Next"));
    }
}
