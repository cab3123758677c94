/*
 * Walks the outline from the catalog, reports items without a title and repairs wrong or absent
 * "Parent" entries. Convert starts at the root's "First" and "Last"; ConvertItem recurses into
 * children but puts "Next" siblings in pending_, which Convert then drains. visited_ ends loops
 * and supplies the result of an item reached twice.
 */
#include "docstruct/CPDFA_OutlineConverter.h"

#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "docstruct/DocStructObjects.h"
#include "platform/limits.h"

using namespace docstruct;

bool CPDFA_OutlineConverter::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> doc = ComPtr<IUnknown>(object).As<IQZK_Document>();
    if (!doc) return false;
    ComPtr<IQZS_Object> catalog = GetCatalog(GetCos(doc.get()).get());
    ComPtr<IQZS_Object> outlines = CosObj(catalog).Key(PdfNameAtom("Outlines"));
    if (CosObj(outlines).Type() != QZS_DICTIONARY) return true;

    bool result = true;
    if (ComPtr<IQZS_Object> first = CosObj(outlines).Key(PdfNameAtom("First")))
        result = ConvertItem(first.get(), outlines.get()) && result;
    if (ComPtr<IQZS_Object> last = CosObj(outlines).Key(PdfNameAtom("Last")))
        result = ConvertItem(last.get(), outlines.get()) && result;
    // ConvertItem may add to pending_ during this loop, so no iterator is kept: each turn takes
    // the current first entry. It is moved out before the erase, which keeps item and parent alive
    // for the call.
    while (!pending_.empty()) {
        auto entry = std::move(pending_.begin()->second);
        pending_.erase(pending_.begin());
        result = ConvertItem(entry.first.get(), entry.second.get()) && result;
    }
    return result;
}

bool CPDFA_OutlineConverter::ConvertItem(IQZS_Object* item, IQZS_Object* expectedParent, int depth)
{
    if (CosObj(item).Type() != QZS_DICTIONARY) return true;
    const bool indirect = CosObj(item).IsIndirect();
    int number = 0;
    if (indirect) {
        CheckHr(item->GetObjectNumber(&number));
        auto found = visited_.find(number);
        if (found != visited_.end()) return found->second;
        // Stored before the children are walked, so a loop back to this item returns at once; true
        // leaves the "&&" of the caller unchanged.
        visited_[number] = true;
    }
    // Too deep to be a real outline: the subtree below is not examined.
    if (depth > qz::limits::kMaxOutlineDepth) return true;

    bool result = true;
    ComPtr<IQZS_Object> title = CosObj(item).Key(PdfNameAtom("Title"));
    // An explicit null counts as missing. The walk goes on after the error, so children and
    // "Parent" are still handled.
    if (!title || CosObj(title).Type() == QZS_NULL) {
        ReportMessage(StringId("pdfa.msg.err.outlinetitle.missing"), kSeverityError,
                      kObjectDocument);
        result = false;
    }

    ComPtr<IQZS_Object> next = CosObj(item).Key(PdfNameAtom("Next"));
    // Queued rather than called, so a level with 10,000 siblings does not add 10,000 nested calls.
    // The sibling shares this item's expected parent.
    if (next && CosObj(next).IsIndirect()) {
        int nextNumber = 0;
        CheckHr(next->GetObjectNumber(&nextNumber));
        if (!visited_.count(nextNumber)) {
            IUnknown* id = Identity(next.get());
            pending_[id] = {next, ComPtr<IQZS_Object>(expectedParent)};
        }
    }

    if (ComPtr<IQZS_Object> first = CosObj(item).Key(PdfNameAtom("First")))
        result = ConvertItem(first.get(), item, depth + 1) && result;
    if (ComPtr<IQZS_Object> last = CosObj(item).Key(PdfNameAtom("Last")))
        result = ConvertItem(last.get(), item, depth + 1) && result;

    // A repair leaves result as it is. An indirect item met under two parents keeps the one
    // expected at its first visit, because later visits return the stored result before reaching
    // this step.
    ComPtr<IQZS_Object> parent = CosObj(item).Key(PdfNameAtom("Parent"));
    if (!parent) {
        CheckHr(item->Set(PdfNameAtom("Parent"), expectedParent, 0));
        ReportMessage(StringId("pdfa.msg.fix.insert_parent_outline_item_key"), kSeverityFix,
                      kObjectDocument);
    } else if (!SameObject(parent.get(), expectedParent)) {
        CheckHr(item->Set(PdfNameAtom("Parent"), expectedParent, 0));
        ReportMessage(StringId("pdfa.msg.fix.insert_correct_parent_outline_item_key"), kSeverityFix,
                      kObjectDocument);
    }

    // Covers the item and its children only; the results of queued siblings are combined in
    // Convert.
    if (indirect) visited_[number] = result;
    return result;
}
