/*
 * Builds a structure tree from the outline when the catalog has no "StructTreeRoot". Convert tests
 * for the entry, BuildFromOutlines creates the root and its "Document" element, and BuildElements
 * then turns each outline level into an array of child elements, recursing for nested items. Each
 * new element points to its parent through "P" and is reached from it through "K". visited_ is
 * shared by all levels of the walk, so an outline item yields at most one element.
 */
#include "docstruct/CPDFA_StructTreeRootConverer.h"

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "platform/limits.h"

using namespace docstruct;

void CPDFA_StructTreeRootConverer::Init()
{
    document_ = nullptr;
}

bool CPDFA_StructTreeRootConverer::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> doc = ComPtr<IUnknown>(object).As<IQZK_Document>();
    if (!doc) return false;
    document_ = doc;
    ComPtr<IQZS_Object> catalog = GetCatalog(GetCos(doc.get()).get());
    if (CosObj(catalog).HasKey(PdfNameAtom("StructTreeRoot"))) return true;
    BuildFromOutlines();
    // Comes after the build: if a host call fails there, the exception leaves Convert before a fix
    // is recorded.
    Report(object, kSeverityFix);
    return true;
}

void CPDFA_StructTreeRootConverer::Report(IUnknown*, ReportSeverity severity)
{
    CConfig* context = GetContext();
    if (!context || !context->report) return;
    const ATOM32 id = severity == kSeverityFix ? StringId("pdfa.msg.fix.create_st_root")
                                               : StringId("pdfa.msg.err.st_root_missing");
    context->report->AddMessage(id, ReportParams(), severity, kObjectDocument, -1);
}

void CPDFA_StructTreeRootConverer::BuildFromOutlines()
{
    ComPtr<IQZS_Document> cos = GetCos(document_.get());
    ComPtr<IQZS_Object> catalog = GetCatalog(cos.get());
    ComPtr<IQZS_Object> outlines = CosObj(catalog).Key(PdfNameAtom("Outlines"));
    // Runs before the outline is tested, so a document without an outline still gets a root with a
    // childless "Document" element. It also raises when the context or its library is missing,
    // which is why context is used below without a test.
    ComPtr<IQZS_Object> documentElement = CreateStructTreeRoot(cos.get(), catalog.get());
    if (!outlines) return;
    CConfig* context = GetContext();
    ComPtr<IQZS_Object> kids;
    CheckHr(context->qzs->NewArray(0, cos.get(), -1, kids.put()));
    if (ComPtr<IQZS_Object> first = CosObj(outlines).Key(PdfNameAtom("First")))
        BuildElements(cos.get(), kids.get(), first.get(), 0, documentElement.get());
    CheckHr(documentElement->Set(PdfNameAtom("K"), kids.get(), 0));
}

ComPtr<IQZS_Object> CPDFA_StructTreeRootConverer::CreateStructTreeRoot(IQZS_Document* cos,
                                                                       IQZS_Object* catalog)
{
    CConfig* context = GetContext();
    if (!context || !context->qzs) _com_issue_error(E_POINTER);
    IQZS_Library* lib = context->qzs.get();
    ComPtr<IQZS_Object> element, kids, root;
    CheckHr(lib->NewDictionary(cos, -1, element.put()));
    CheckHr(element->SetName(PdfNameAtom("Type"), PdfNameAtom("StructElem")));
    CheckHr(element->SetName(PdfNameAtom("S"), PdfNameAtom("Document")));
    CheckHr(lib->NewArray(1, cos, -1, kids.put()));
    CheckHr(kids->InsertItem(-1, element.get(), 0));
    CheckHr(lib->NewDictionary(cos, -1, root.put()));
    CheckHr(root->SetName(PdfNameAtom("Type"), PdfNameAtom("StructTreeRoot")));
    CheckHr(root->Set(PdfNameAtom("K"), kids.get(), 0));
    // Root and element refer to each other, so both must exist before this link closes the circle:
    // the root reaches the element through "K", the element reaches the root through "P".
    CheckHr(element->Set(PdfNameAtom("P"), root.get(), 0));
    CheckHr(catalog->Set(PdfNameAtom("StructTreeRoot"), root.get(), 0));
    return element;
}

void CPDFA_StructTreeRootConverer::BuildElements(IQZS_Document* cos, IQZS_Object* kids,
                                                 IQZS_Object* first, int depth, IQZS_Object* parent)
{
    // Past the depth limit nothing is appended; the caller then stores an empty array as "K" and
    // the deeper items get no elements.
    if (CosObj(kids).Type() != QZS_ARRAY || depth > qz::limits::kMaxOutlineDepth) return;
    IQZS_Library* lib = GetContext()->qzs.get();
    ComPtr<IQZS_Object> item(first);
    // Items are compared by identity, not by wrapper pointer, so that an item reached again
    // through a loop of "Next" or "First" entries ends the walk whatever wrapper it came in.
    while (CosObj(item).HasDictionary() && visited_.Insert(item.get())) {
        ComPtr<IQZS_Object> element;
        CheckHr(lib->NewDictionary(cos, -1, element.put()));
        CheckHr(element->SetName(PdfNameAtom("Type"), PdfNameAtom("StructElem")));
        // A chapter at depth 0 becomes "Part"; its section at depth 1 and a subsection at depth 2
        // both become "Sect".
        CheckHr(element->SetName(PdfNameAtom("S"),
                                 depth == 0 ? PdfNameAtom("Part") : PdfNameAtom("Sect")));
        CheckHr(element->Set(PdfNameAtom("P"), parent, 0));
        {
            // "SE" ties an outline item to a structure element. The catalog had no structure tree
            // when Convert began, so an entry found here is removed rather than carried into the
            // new tree.
            if (CosObj(item).HasKey(PdfNameAtom("SE"))) CheckHr(item->Remove(PdfNameAtom("SE")));
            ComPtr<IQZS_Object> title = CosObj(item).Key(PdfNameAtom("Title"));
            // An item whose title is absent or not a string still gets an element, only without
            // "T".
            if (CosObj(title).Type() == QZS_STRING)
                CheckHr(element->Set(PdfNameAtom("T"), title.get(), -1));
            ComPtr<IQZS_Object> childFirst = CosObj(item).Key(PdfNameAtom("First"));
            // Needs both "Count" and "First"; otherwise the element stays a leaf. Only the
            // presence of "Count" matters, so a closed item with a "Count" of -3 is descended into
            // like an open one with 3.
            if (CosObj(item).HasKey(PdfNameAtom("Count")) && childFirst) {
                ComPtr<IQZS_Object> childKids;
                CheckHr(lib->NewArray(0, cos, -1, childKids.put()));
                BuildElements(cos, childKids.get(), childFirst.get(), depth + 1, element.get());
                CheckHr(element->Set(PdfNameAtom("K"), childKids.get(), 0));
            }
        }
        // Appended once its subtree is complete and before moving to "Next", so the elements keep
        // the order of the outline items.
        CheckHr(kids->InsertItem(-1, element.get(), 0));
        item = CosObj(item).Key(PdfNameAtom("Next"));
    }
}
