#include "docstruct/CRemoveActions.h"

#include "core/ConversionReport.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "platform/limits.h"

using namespace docstruct;

bool CRemoveActions::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> doc = ComPtr<IUnknown>(object).As<IQZK_Document>();
    if (!doc) return false;
    ComPtr<IQZS_Object> catalog = GetCatalog(GetCos(doc.get()).get());
    if (HasKey(catalog.get(), PdfNameAtom("OpenAction"))) {
        CheckHr(catalog->Remove(PdfNameAtom("OpenAction")));
        ReportMessage(StringId("pdfa.msg.fix.discard_action_catalog"), kSeverityFix,
                      kLevelDocument);
    }
    if (HasKey(catalog.get(), PdfNameAtom("AA"))) CheckHr(catalog->Remove(PdfNameAtom("AA")));
    if (ComPtr<IQZS_Object> outlines = GetKey(catalog.get(), PdfNameAtom("Outlines")))
        RemoveOutlineActions(outlines.get());
    return true;
}

void CRemoveActions::RemoveOutlineActions(IQZS_Object* first, int depth)
{
    if (depth > qz::limits::kMaxOutlineDepth) return;
    ComPtr<IQZS_Object> item(first);
    while (IsDict(item.get())) {
        if (!visited_.Insert(item.get())) return;
        if (HasKey(item.get(), PdfNameAtom("A"))) {
            CheckHr(item->Remove(PdfNameAtom("A")));
            ReportMessage(StringId("pdfa.msg.fix.discard_action_outlines"), kSeverityFix,
                          kLevelDocument);
        }
        if (ComPtr<IQZS_Object> child = GetKey(item.get(), PdfNameAtom("First")))
            RemoveOutlineActions(child.get(), depth + 1);
        item = GetKey(item.get(), PdfNameAtom("Next"));
    }
}
