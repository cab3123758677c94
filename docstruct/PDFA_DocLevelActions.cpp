/*
 * Judges the actions of the outline and the catalog's "OpenAction" against lists that Init fills
 * for the part and level in the settings, so Init must run before Convert. CheckOutlineActions
 * walks the outline and recounts its "Count" entries on the way. Both it and Convert ask
 * IsActionAllowed, which remembers a verdict per object and leaves the test to TestAction.
 * TestAction calls back for chained actions and cuts refused ones out itself, while a refused
 * first action is removed by its holder.
 */
#include "docstruct/PDFA_DocLevelActions.h"

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "platform/limits.h"

using namespace docstruct;

void PDFA_DocLevelActions::Init()
{
    allowedTypes_.clear();
    allowedNamed_.clear();
    for (ATOM32 a :
         {PdfNameAtom("GoTo"), PdfNameAtom("GoToR"), PdfNameAtom("GoToE"), PdfNameAtom("Thread"),
          PdfNameAtom("URI"), PdfNameAtom("Named"), PdfNameAtom("SubmitForm")})
        allowedTypes_.insert(a);
    CConfig* context = GetContext();
    ConverterParams* settings = context ? context->settings.get() : nullptr;
    // Part 4 only adds to the common list. "SetOCGState", for example, is admitted for part 4 with
    // conformance 1 and refused for part 2 or for part 4 with another conformance.
    if (settings && settings->part == 4) {
        allowedTypes_.insert(PdfNameAtom("GoToDp"));
        if (settings->conformance == 1) {
            allowedTypes_.insert(PdfNameAtom("SetOCGState"));
            allowedTypes_.insert(PdfNameAtom("GoTo3DView"));
        }
        allowedTypes_.insert(PdfNameAtom("JavaScript"));
        allowedTypes_.insert(PdfNameAtom("RichMediaExecute"));
    }
    for (ATOM32 a : {PdfNameAtom("LastPage"), PdfNameAtom("FirstPage"), PdfNameAtom("NextPage"),
                     PdfNameAtom("PrevPage")})
        allowedNamed_.insert(a);
}

bool PDFA_DocLevelActions::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> doc = ComPtr<IUnknown>(object).As<IQZK_Document>();
    if (!doc) return false;
    ComPtr<IQZS_Document> cos = GetCos(doc.get());
    ComPtr<IQZS_Object> catalog = GetCatalog(cos.get());

    if (ComPtr<IQZS_Object> outlines = CosObj(catalog).Key(PdfNameAtom("Outlines")))
        CheckOutlineActions(outlines.get(), nullptr);

    ComPtr<IQZS_Object> open = CosObj(catalog).Key(PdfNameAtom("OpenAction"));
    // This may also be a destination array such as [page /XYZ 0 792 0]. It passes unchanged: the
    // page dictionary has a "Type" other than "Action", and names and numbers are not judged.
    if (open && !IsActionAllowed(open.get())) {
        CheckHr(catalog->Remove(PdfNameAtom("OpenAction")));
        ReportMessage(StringId("pdfa.msg.fix.discard_action_catalog"), kSeverityFix,
                      kObjectDocument);
    }
    return true;
}

void PDFA_DocLevelActions::CheckOutlineActions(IQZS_Object* first, int* counter, int depth)
{
    if (depth > qz::limits::kMaxOutlineDepth) return;
    ComPtr<IQZS_Object> item(first);
    while (CosObj(item).HasDictionary()) {
        // Besides ending loops, this keeps an item reached twice from being counted twice.
        if (!visitedItems_.Insert(item.get())) return;
        if (counter) ++*counter;

        ComPtr<IQZS_Object> action = CosObj(item).Key(PdfNameAtom("A"));
        if (action && !IsActionAllowed(action.get())) {
            CheckHr(item->Remove(PdfNameAtom("A")));
            ReportMessage(StringId("pdfa.msg.fix.discard_action_outlines"), kSeverityFix,
                          kObjectDocument);
        }

        // Collects the items visible below this one when it is open: its children, plus what open
        // children show in turn. It stays 0 without children and where the depth limit stops the
        // walk.
        int shown = 0;
        if (ComPtr<IQZS_Object> child = CosObj(item).Key(PdfNameAtom("First")))
            CheckOutlineActions(child.get(), &shown, depth + 1);

        ComPtr<IQZS_Object> count = CosObj(item).Key(PdfNameAtom("Count"));
        if (CosObj(count).Type() == QZS_INTEGER) {
            std::int64_t value = 0;
            CheckHr(count->GetInteger64(&value));
            // The sign says whether the item is open, and only an open item passes its descendants
            // up. With two children, one of them open and showing 4, an open item gets 2 + 4 = 6
            // and adds 6 to its parent's counter; a closed one gets -6 and adds nothing beyond
            // itself. An item without "Count" is treated as closed and gets no entry.
            const bool open = value >= 0;
            if (open && counter) *counter += shown;
            if (shown != 0)
                CheckHr(item->SetInteger(PdfNameAtom("Count"), open ? shown : -shown));
            else
                CheckHr(item->Remove(PdfNameAtom("Count")));
        }
        item = CosObj(item).Key(PdfNameAtom("Next"));
    }
}

bool PDFA_DocLevelActions::IsActionAllowed(IQZS_Object* action, int depth)
{
    if (!action) return true;
    const int type = CosObj(action).Type();
    // A named destination, being a name or a string, is admitted here without a look at its
    // target.
    if (type != QZS_DICTIONARY && type != QZS_ARRAY) return true;
    IUnknown* id = Identity(action);
    // The entry holds a reference, so the address used as key cannot pass to another object while
    // the verdict exists. An action shared by several items is tested once, yet each holder still
    // gets the answer and removes its own link.
    auto [it, fresh] = verdicts_.try_emplace(id, ComPtr<IUnknown>(id), -1);
    if (!fresh) return it->second.second != 0; // -1 (a loop back to it) counts as admitted
    const bool answer = TestAction(action, type, depth);
    // Nested tests may have added entries since, so the entry is found again by key instead of
    // relying on the iterator.
    verdicts_[id].second = answer ? 1 : 0;
    return answer;
}

bool PDFA_DocLevelActions::TestAction(IQZS_Object* action, int type, int depth)
{
    if (type == QZS_DICTIONARY) {
        const ATOM32 typeKey = PdfNameAtom("Type");
        ComPtr<IQZS_Object> t = CosObj(action).Key(typeKey);
        if (t) {
            ATOM32 value = 0;
            if (CosObj(t).Type() == QZS_NAME) CheckHr(t->GetAtom(0, &value));
            // A dictionary of another type is not an action, so it is admitted; one without "Type"
            // goes on to be judged by its "S".
            if (value != PdfNameAtom("Action")) return true;
        }
        ATOM32 s = 0;
        CheckHr(action->GetNameOf(PdfNameAtom("S"), 0, 0, &s));
        bool answer;
        if (s == PdfNameAtom("Named")) {
            ATOM32 n = 0;
            CheckHr(action->GetNameOf(PdfNameAtom("N"), 0, 0, &n));
            answer = allowedNamed_.count(n) != 0;
        } else {
            answer = allowedTypes_.count(s) != 0 && IsDestinationValid(action);
        }
        // The verdict on the follower does not change the answer for this action. In "GoTo", then
        // "Launch", then "URI", the "Launch" is refused, so "GoTo" stays but loses its "Next", and
        // the "URI" behind it goes too.
        if (ComPtr<IQZS_Object> next = CosObj(action).Key(PdfNameAtom("Next"))) {
            // A chain nested deeper than the limit is cut there.
            const bool keep =
                depth < qz::limits::kMaxActionChainDepth && IsActionAllowed(next.get(), depth + 1);
            if (!keep) {
                CheckHr(action->Remove(PdfNameAtom("Next")));
                ReportMessage(StringId("pdfa.msg.fix.discard_action_document"), kSeverityFix,
                              kObjectDocument);
            }
        }
        return answer;
    }
    if (type == QZS_ARRAY) {
        int count = 0;
        CheckHr(action->GetCount(&count));
        std::vector<bool> keep(std::size_t(count), true);
        for (int i = 0; i < count; ++i) {
            ComPtr<IQZS_Object> item;
            CheckHr(action->GetItem(i, item.put()));
            keep[std::size_t(i)] =
                depth < qz::limits::kMaxActionChainDepth && IsActionAllowed(item.get(), depth + 1);
        }
        // Runs from the end so that the indexes in keep stay right: with items 1 and 3 refused, 3
        // goes first and then 1. In the other direction, removing 1 would shift item 3 to index 2.
        for (int i = count - 1; i >= 0; --i) {
            if (keep[std::size_t(i)]) continue;
            CheckHr(action->RemoveItems(i, 1));
            ReportMessage(StringId("pdfa.msg.fix.discard_action_document"), kSeverityFix,
                          kObjectDocument);
        }
        // The array itself is admitted whatever was taken out of it.
        return true;
    }
    return true;
}

bool PDFA_DocLevelActions::IsDestinationValid(IQZS_Object* action)
{
    ComPtr<IQZS_Object> dest = CosObj(action).Key(PdfNameAtom("D"));
    if (!dest) dest = CosObj(action).Key(PdfNameAtom("Dest"));
    if (CosObj(dest).Type() != QZS_ARRAY) return true;
    int count = 0;
    CheckHr(dest->GetCount(&count));
    // Page, "XYZ", left, top and zoom make five items; shorter arrays pass unjudged.
    if (count < 5) return true;
    ComPtr<IQZS_Object> kind;
    CheckHr(dest->GetItem(1, kind.put()));
    if (CosObj(kind).Type() != QZS_NAME) return true;
    ATOM32 name = 0;
    CheckHr(kind->GetAtom(0, &name));
    if (name != PdfNameAtom("XYZ")) return true;
    ComPtr<IQZS_Object> page;
    CheckHr(dest->GetItem(0, page.put()));
    // An "XYZ" destination needs something in the page position: [null /XYZ 0 792 0] makes the
    // action refused, while a page number, as "GoToR" uses, passes.
    return page && CosObj(page).Type() != QZS_NULL;
}
