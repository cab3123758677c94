/*
 * Repairs or reports problems in the document catalog, in the top of the page tree and in the name
 * dictionary. Convert runs its steps in a fixed order and decides from the part and the mode in
 * the settings which of them apply. A repair leaves the result true, while a finding that is only
 * reported as an error makes it false and lets the later steps run. FindKidsHolder serves the
 * one-page repair, which compares nodes by identity and therefore comes after the step that gives
 * a direct page tree root an object of its own.
 */
#include "docstruct/PDFA_RootConverter.h"

#include <set>

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/IsValidUtf8.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "docstruct/DocStructObjects.h"
#include "platform/limits.h"

using namespace docstruct;

namespace
{

// The node of the page tree below root whose "Kids" holds page, found by identity; none when the
// page is not reached.  The walk keeps the nodes it saw, so loops in "Kids" end.
ComPtr<IQZS_Object> FindKidsHolder(IQZS_Object* node, IQZS_Object* page, IdentitySet& seen,
                                   int depth)
{
    // seen is shared by the whole search, so a node listed under two parents is entered once. The
    // depth limit bounds the recursion in a tree that is very deep without being a loop.
    if (!CosObj(node).HasDictionary() || depth > qz::limits::kMaxPageTreeDepth ||
        !seen.Insert(node))
        return {};
    ComPtr<IQZS_Object> kids = CosObj(node).Key(PdfNameAtom("Kids"));
    // An ordinary page has no "Kids", so the descent ends here when it reaches a leaf.
    if (CosObj(kids).Type() != QZS_ARRAY) return {};
    int count = 0;
    CheckHr(kids->GetCount(&count));
    // All kids of this node are compared before any of them is entered, so a page listed here is
    // found without walking the subtrees of its siblings.
    for (int i = 0; i < count; ++i) {
        ComPtr<IQZS_Object> kid;
        CheckHr(kids->GetItem(i, kid.put()));
        if (!kid) continue;
        if (SameObject(kid.get(), page)) return ComPtr<IQZS_Object>(node);
    }
    for (int i = 0; i < count; ++i) {
        ComPtr<IQZS_Object> kid;
        CheckHr(kids->GetItem(i, kid.put()));
        if (ComPtr<IQZS_Object> found = FindKidsHolder(kid.get(), page, seen, depth + 1))
            return found;
    }
    return {};
}

} // namespace

bool PDFA_RootConverter::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> doc = ComPtr<IUnknown>(object).As<IQZK_Document>();
    if (!doc) return false;
    CConfig* context = GetContext();
    ConverterParams* settings = context ? context->settings.get() : nullptr;
    // Without settings the document is treated as part 2, but pdfa and pdfx4 stay false, so the
    // steps that depend on the mode alone are skipped.
    const int part = settings ? settings->part : 2;
    const bool pdfx4 = settings && settings->mode == kModePDFX && settings->pdfxStandard == 3;

    ComPtr<IQZS_Document> cos = GetCos(doc.get());
    ComPtr<IQZS_Object> catalog = GetCatalog(cos.get());
    bool result = true;

    // Catalog keys must be UTF-8; each is judged on its first 128 bytes.
    {
        int count = 0;
        CheckHr(catalog->GetCount(&count));
        for (int i = 0; i < count; ++i) {
            BYTE buffer[128] = {};
            int length = 0;
            CheckHr(catalog->GetKeyBytes(i, buffer, int(sizeof buffer), &length));
            // An empty key has no bytes to judge and is skipped. Each invalid key gives its own
            // message, and the key itself is not changed.
            if (length <= 0) continue;
            const std::size_t held = std::min<std::size_t>(std::size_t(length), sizeof buffer);
            if (!IsValidUtf8(std::string(reinterpret_cast<const char*>(buffer), held))) {
                ReportMessage(StringId("pdfa.msg.err.root.invalid.key"), kSeverityError,
                              kObjectDocument);
                result = false;
            }
        }
    }

    // A direct page tree root becomes an indirect object of its own.
    {
        ComPtr<IQZS_Object> pages = CosObj(catalog).Key(PdfNameAtom("Pages"));
        if (pages && !CosObj(pages).IsIndirect()) {
            if (!context || !context->qzs) _com_issue_error(E_POINTER);
            ComPtr<IQZS_Object> copy;
            CheckHr(context->qzs->NewDictionary(cos.get(), -1, copy.put()));
            // The entries are copied into the new dictionary before the catalog is pointed at it,
            // so the catalog never refers to an empty page tree root.
            CheckHr(copy->Assign(pages.get()));
            CheckHr(catalog->Set(PdfNameAtom("Pages"), copy.get(), -1));
        }
    }

    // The single page of a one-page document hangs below a proper root.
    {
        ComPtr<IQZK_Pages> pageList;
        CheckHr(doc->GetPages(pageList.put()));
        LONG pageCount = 0;
        if (pageList) CheckHr(pageList->GetCount(&pageCount));
        // Only a document with exactly one page is treated here; with more pages, the tree and the
        // "Parent" entries are left as they are.
        if (pageCount == 1) {
            ComPtr<IQZK_Page> page;
            CheckHr(pageList->GetItem(0, page.put()));
            ComPtr<IQZS_Object> pageDict;
            if (page) CheckHr(page->GetDictionary(pageDict.put()));
            if (pageDict) {
                ComPtr<IQZS_Object> root;
                try {
                    root = CosObj(catalog).Key(PdfNameAtom("Pages"));
                } catch (const _com_error&) {
                    root = nullptr; // an unreadable "Pages" counts as missing
                }
                ComPtr<IQZS_Object> expectedParent;
                // "Pages" may be missing or may lead straight to the page itself. Either way a
                // node is built with "Count" 1 and the page as its only kid, and both links, down
                // through "Kids" and up through "Parent", are set.
                if (!root || SameObject(root.get(), pageDict.get())) {
                    if (!context || !context->qzs) _com_issue_error(E_POINTER);
                    ComPtr<IQZS_Object> newRoot, kids;
                    CheckHr(context->qzs->NewDictionary(cos.get(), -1, newRoot.put()));
                    CheckHr(newRoot->SetInteger(PdfNameAtom("Count"), 1));
                    CheckHr(newRoot->SetName(PdfNameAtom("Type"), PdfNameAtom("Pages")));
                    CheckHr(context->qzs->NewArray(1, cos.get(), 0, kids.put()));
                    CheckHr(kids->InsertItem(-1, pageDict.get(), 0));
                    CheckHr(newRoot->Set(PdfNameAtom("Kids"), kids.get(), 0));
                    CheckHr(catalog->Set(PdfNameAtom("Pages"), newRoot.get(), 0));
                    CheckHr(pageDict->Set(PdfNameAtom("Parent"), newRoot.get(), 0));
                    ReportMessage(StringId("pdfa.msg.fix.pages.root"), kSeverityFix,
                                  kObjectDocument);
                    root = newRoot;
                    // The page already points at newRoot, so the "Parent" test below finds a match
                    // and adds no second message.
                    expectedParent = newRoot;
                } else {
                    // The page's parent is the node whose "Kids" holds it.  Pointing the page of
                    // a tree with intermediate nodes at the root would break the tree, so the
                    // root is only the answer when no node holds the page.
                    IdentitySet seen;
                    // For a tree in which the root holds node A and A holds the page, the answer
                    // is A, and a "Parent" that names the root is corrected to A.
                    expectedParent = FindKidsHolder(root.get(), pageDict.get(), seen, 0);
                    if (!expectedParent) expectedParent = root;
                }
                ComPtr<IQZS_Object> parent = CosObj(pageDict).Key(PdfNameAtom("Parent"));
                // A missing "Parent" is handled like a wrong one. The comparison is by identity,
                // so an equal copy of the right node does not pass.
                if (!parent || !SameObject(parent.get(), expectedParent.get())) {
                    CheckHr(pageDict->Set(PdfNameAtom("Parent"), expectedParent.get(), 0));
                    ReportMessage(StringId("pdfa.msg.fix.pages_parent"), kSeverityFix, kObjectPage);
                }
            }
        }
    }

    // PDF/A-4 takes the version from the header alone.
    if (part == 4 && CosObj(catalog).HasKey(PdfNameAtom("Version"))) {
        CheckHr(catalog->Remove(PdfNameAtom("Version")));
        ReportParams params;
        SetReportParamText(params, 1, u"Version");
        ReportMessageWithParams(StringId("pdfa.msg.fix.remove_key"), params, kSeverityFix,
                                kObjectDocument);
    }

    // Permissions may only hold "DocMDP" and "UR3".
    const bool pdfa = settings && settings->mode == kModePDFA;
    // For PDF/A this needs both the mode and part 2 or later; for PDF/X it depends on the chosen
    // standard and not on the part.
    if ((pdfa && part >= 2) || pdfx4) {
        ComPtr<IQZS_Object> perms = CosObj(catalog).Key(PdfNameAtom("Perms"));
        if (CosObj(perms).HasDictionary()) {
            int count = 0;
            CheckHr(perms->GetCount(&count));
            for (int i = 0; i < count; ++i) {
                ATOM32 key = 0;
                CheckHr(perms->GetKeyAtom(i, 0, &key));
                // Other keys are reported one by one and stay in the dictionary, so the count and
                // the index remain valid during the loop.
                if (key == PdfNameAtom("DocMDP") || key == PdfNameAtom("UR3")) continue;
                ReportMessage(StringId("pdfa.msg.err.keys_not_UR3_DocMDP"), kSeverityError,
                              kObjectDocument);
                result = false;
            }
        }
    }

    // JavaScript and alternate presentations in the name dictionary.
    ComPtr<IQZS_Object> names = CosObj(catalog).Key(PdfNameAtom("Names"));
    // The steps below all work on the name dictionary, so a check that does not need it has to be
    // placed above this return.
    if (!CosObj(names).HasDictionary()) return result;
    // Part 4 keeps both script entries; for the lower parts each one present is removed with its
    // own message.
    if (part < 4) {
        for (ATOM32 key : {PdfNameAtom("JavaScript"), PdfNameAtom("JS")}) {
            if (!CosObj(names).HasKey(key)) continue;
            CheckHr(names->Remove(key));
            ReportMessage(StringId("pdfa.msg.fix.remove_JS"), kSeverityFix, kObjectDocument);
        }
    }
    // Unlike the permissions test, this one asks for part 2 or later in any mode. Whether the
    // entry is removed or only reported is a setting, and without settings it is reported and the
    // result is false.
    if ((part >= 2 || pdfx4) && CosObj(names).HasKey(PdfNameAtom("AlternatePresentations"))) {
        if (settings && settings->removeAlternatePresentations != VARIANT_FALSE) {
            ReportMessage(StringId("pdfa.msg.fix.remove.alternate_presentations"), kSeverityFix,
                          kObjectDocument);
            CheckHr(names->Remove(PdfNameAtom("AlternatePresentations")));
        } else {
            ReportMessage(StringId("pdfa.msg.err.alternate_presenatations"), kSeverityError,
                          kObjectDocument);
            result = false;
        }
    }
    return result;
}
