/*
 * Walks a tagged document's structure tree with an explicit work stack instead of recursion,
 * checking and repairing each dictionary it takes off. Convert stores the document, then drains
 * the stack twice: first from the root's "K", where each entry travels with its holder, then from
 * the parent tree, where no holder is known and "P" is left as it is. Both walks share visited_,
 * so the second handles only what the first did not reach. Structure types are tested against
 * standard_, which Init fills, the RoleMap extends on first use and RepairType enlarges, so Init
 * has to run before Convert.
 */
#include "docstruct/CPDFA_TaggingStructure.h"

#include <iterator>
#include <map>

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"

using namespace docstruct;

namespace
{

// The standard structure types, in the order they join the set.
constexpr PdfNameRef kStandardTypes[] = {
    "Document", "Part",    "Art",       "Sect",    "Div",  "BlockQuote", "Caption", "TOC",
    "TOCI",     "Index",   "NonStruct", "Private", "P",    "H",          "H1",      "H2",
    "H3",       "H4",      "H5",        "H6",      "L",    "Lbl",        "LI",      "LBody",
    "Table",    "TR",      "TH",        "TD",      "Span", "Quote",      "Note",    "Reference",
    "BibEntry", "Code",    "Link",      "RB",      "RT",   "RP",         "WT",      "WP",
    "Figure",   "Formula", "Form",
};
static_assert(std::size(kStandardTypes) == 43);

} // namespace

void CPDFA_TaggingStructure::Init()
{
    // The RoleMap itself is not read here, because the document is known only once Convert has
    // stored it; clearing the flag leaves the reading to the first type test.
    roleMapRead_ = 0;
    FillStandardTypes();
}

void CPDFA_TaggingStructure::FillStandardTypes()
{
    for (const PdfNameRef& name : kStandardTypes)
        standard_.insert(PdfNameAtom(name));
}

ComPtr<IQZS_Object> CPDFA_TaggingStructure::StructTreeRoot()
{
    if (!document_) return nullptr;
    ComPtr<IQZS_Object> catalog = GetCatalog(GetCos(document_.get()).get());
    ComPtr<IQZS_Object> root = CosObj(catalog).Key(PdfNameAtom("StructTreeRoot"));
    return CosObj(root).Type() == QZS_DICTIONARY ? root : nullptr;
}

bool CPDFA_TaggingStructure::IsStandardType(ATOM32 type)
{
    // Has to come before the lookup, or a custom type with a sound mapping would be taken for
    // non-standard and remapped.
    ExtendStandardTypesFromRoleMap();
    return type == 0 || standard_.count(type) != 0;
}

void CPDFA_TaggingStructure::ExtendStandardTypesFromRoleMap()
{
    if (roleMapRead_) return;
    // Set before the reading starts, so a document without a usable RoleMap is not searched again
    // for every element.
    roleMapRead_ = 1;
    ComPtr<IQZS_Object> root = StructTreeRoot();
    ComPtr<IQZS_Object> roleMap = CosObj(root).Key(PdfNameAtom("RoleMap"));
    if (CosObj(roleMap).Type() != QZS_DICTIONARY) return;

    std::map<ATOM32, ATOM32> mapping; // key -> the type it is mapped to (names only)
    int count = 0;
    CheckHr(roleMap->GetCount(&count));
    for (int i = 0; i < count; ++i) {
        ATOM32 key = 0;
        CheckHr(roleMap->GetKeyAtom(i, 0, &key));
        ComPtr<IQZS_Object> value;
        CheckHr(roleMap->GetItem(i, value.put()));
        const ATOM32 target = CosObj(value).Name();
        // Entries whose value is not a name are left out here, so a chain that reaches such a key
        // ends there as unmapped.
        if (key != 0 && target != 0) mapping[key] = target;
    }
    // A type counts as standard when its chain of mappings reaches a standard type, whatever the
    // order of the entries; a chain that comes back on itself, ends at an unmapped non-standard
    // type, or passes through a value that is not a name does not.  (Accepting a key for any
    // non-name value, or only when the entries happen to come in chain order, would let a type
    // pass unmapped, or rewrite a sound mapping T1 -> T2 -> "Sect" to "P".)
    const std::set<ATOM32> base = standard_;
    // Lookups go to the copy while keys are added to standard_, so each chain is judged by the
    // types known before the loop. With T1 -> T2 and T2 -> "Sect", T1 starts at T2, steps to
    // "Sect", which is in base, and T1 is added; T2 is added in its own turn.
    for (const auto& [key, first] : mapping) {
        if (base.count(key)) continue;
        std::set<ATOM32> seen{key};
        ATOM32 type = first;
        // The insert into seen fails on a repeated type and ends the loop: for A -> B and B -> A,
        // key A visits B, comes back to A and stops outside base, so A is not added.
        while (!base.count(type) && seen.insert(type).second) {
            auto next = mapping.find(type);
            if (next == mapping.end()) break;
            type = next->second;
        }
        if (base.count(type)) standard_.insert(key);
    }
}

ComPtr<IQZS_Object> CPDFA_TaggingStructure::GetOrCreateRoleMap()
{
    ComPtr<IQZS_Object> root = StructTreeRoot();
    if (!root) return nullptr;
    ComPtr<IQZS_Object> roleMap = CosObj(root).Key(PdfNameAtom("RoleMap"));
    if (roleMap) {
        // A "RoleMap" of another type cannot take an entry; writing one would fail the run.
        return CosObj(roleMap).Type() == QZS_DICTIONARY ? roleMap : nullptr;
    }
    CConfig* context = GetContext();
    if (!context || !context->qzs) _com_issue_error(E_POINTER);
    CheckHr(context->qzs->NewDictionary(GetCos(document_.get()).get(), -1, roleMap.put()));
    if (!roleMap) _com_issue_error(E_POINTER);
    // The new dictionary is attached to the root at once, so the next call finds it and does not
    // create a second one.
    CheckHr(root->Set(PdfNameAtom("RoleMap"), roleMap.get(), 0));
    return roleMap;
}

void CPDFA_TaggingStructure::RecordError(ATOM32 messageId)
{
    CConfig* context = GetContext();
    if (context && context->report)
        context->report->AddMessage(messageId, ReportParams(), kSeverityError, kObjectDocument, -1);
}

bool CPDFA_TaggingStructure::Convert(IUnknown* object)
{
    if (!object) return false;
    ComPtr<IQZK_Document> doc = ComPtr<IQZK_Document>::FromUnknown(object);
    if (!doc) return false;
    // StructTreeRoot and GetOrCreateRoleMap work from this member, so it must be set before either
    // is called.
    document_ = doc;
    ComPtr<IQZS_Document> cos;
    CheckHr(doc->GetCosDocument(cos.put()));
    ComPtr<IQZS_Object> catalog;
    if (cos) CheckHr(cos->GetRoot(catalog.put()));
    if (!catalog) return false;

    ComPtr<IQZS_Object> root = StructTreeRoot();
    if (!root) {
        RecordError(StringId("pdfa.msg.err.tagging_structure"));
        return false;
    }

    bool result = true;
    if (ComPtr<IQZS_Object> kids = CosObj(root).Key(PdfNameAtom("K"))) {
        const int kidsType = CosObj(kids).Type();
        if (kidsType == QZS_ARRAY) {
            int count = 0;
            CheckHr(kids->GetCount(&count));
            for (int i = 0; i < count; ++i) {
                ComPtr<IQZS_Object> item;
                CheckHr(kids->GetItem(i, item.put()));
                if (CosObj(item).Type() == QZS_DICTIONARY)
                    CheckHr(item->Set(PdfNameAtom("P"), root.get(), 0));
            }
        } else if (kidsType == QZS_DICTIONARY) {
            CheckHr(kids->Set(PdfNameAtom("P"), root.get(), 0));
        }
        // One push is enough for an array or a single element, since the walk unfolds arrays and
        // passes the root on to their items.
        stack_.emplace_back(kids, root);
        result = WalkElements();
    }

    ComPtr<IQZS_Object> parentTree = CosObj(root).Key(PdfNameAtom("ParentTree"));
    // The walk stands to the left of && so that it runs even when the first one has already
    // failed.
    if (CosObj(parentTree).Type() == QZS_DICTIONARY)
        result = WalkParentTree(CosObj(parentTree).Key(PdfNameAtom("Nums")).get()) && result;
    return result;
}

bool CPDFA_TaggingStructure::WalkParentTree(IQZS_Object* nums)
{
    if (CosObj(nums).Type() != QZS_ARRAY) return true;
    int count = 0;
    CheckHr(nums->GetCount(&count));
    // A number tree's "Nums" array alternates keys and values, so the values sit at the odd
    // positions: with four items, 1 and 3 are pushed.
    for (int i = 1; i < count; i += 2) {
        ComPtr<IQZS_Object> value;
        CheckHr(nums->GetItem(i, value.put()));
        stack_.emplace_back(value, nullptr);
    }
    return WalkElements();
}

bool CPDFA_TaggingStructure::CheckAttributes(IQZS_Object* attributes)
{
    if (CosObj(attributes).Type() != QZS_DICTIONARY) return true;
    bool sound = true;
    const ATOM32 owner = CosObj(attributes).Key(PdfNameAtom("O")).Name();
    // An attribute dictionary without an owner name fails whatever else it holds; the closer look
    // below applies to user properties alone.
    if (owner == 0) {
        sound = false;
    } else if (owner == PdfNameAtom("UserProperties")) {
        ComPtr<IQZS_Object> properties = CosObj(attributes).Key(PdfNameAtom("P"));
        if (CosObj(properties).Type() != QZS_ARRAY) {
            sound = false;
        } else {
            int count = 0;
            CheckHr(properties->GetCount(&count));
            for (int i = 0; i < count && sound; ++i) {
                ComPtr<IQZS_Object> item;
                CheckHr(properties->GetItem(i, item.put()));
                sound = CosObj(item).Type() == QZS_DICTIONARY &&
                        CosObj(item).Key(PdfNameAtom("N")).Type() == QZS_STRING;
            }
        }
    }
    if (!sound) RecordError(StringId("pdfa.msg.err.tagging_structure"));
    return sound;
}

bool CPDFA_TaggingStructure::RepairType(ATOM32 type)
{
    CConfig* context = GetContext();
    ConverterParams* settings = context ? context->settings.get() : nullptr;
    if (settings && settings->autoPDFAConformance) {
        // Lowering the level switches off the type test in WalkElements for the remaining
        // elements, so this branch leaves the RoleMap alone and warns once.
        settings->conformance = 1;
        if (context->report)
            context->report->AddMessage(StringId("pdfa.msg.warn.st_root_elem_type_not_standard"),
                                        ReportParams(), kSeverityWarning, kObjectDocument, -1);
        return true;
    }
    ComPtr<IQZS_Object> roleMap = GetOrCreateRoleMap();
    if (!roleMap) {
        RecordError(StringId("pdfa.msg.err.st_root_elem_type_not_standard"));
        return false;
    }
    CheckHr(roleMap->SetName(type, PdfNameAtom("P")));
    ReportMessage(StringId("pdfa.msg.fix.added.structure.type"), kSeverityFix, kObjectDocument);
    // Keeps later elements of the same type from being repaired and reported again.
    standard_.insert(type);
    return true;
}

bool CPDFA_TaggingStructure::WalkElements()
{
    bool result = true;
    while (!stack_.empty()) {
        auto [object, parent] = std::move(stack_.back());
        stack_.pop_back();
        // A null entry fails the walk but does not stop it, so the remaining elements are still
        // repaired.
        if (!object) {
            RecordError(StringId("pdfa.msg.err.tagging_structure"));
            result = false;
            continue;
        }
        // Each object once, whatever the sharing and the cycles of "K" entries.
        if (!visited_.Insert(object.get())) continue;

        const int type = CosObj(object).Type();
        if (type == QZS_ARRAY) {
            int count = 0;
            CheckHr(object->GetCount(&count));
            for (int i = 0; i < count; ++i) {
                ComPtr<IQZS_Object> item;
                CheckHr(object->GetItem(i, item.put()));
                stack_.emplace_back(item, parent);
            }
            continue;
        }
        if (type != QZS_DICTIONARY) continue; // marked-content identifiers, names, strings

        // The check comes before && result so that it still runs, and still reports, after an
        // earlier failure; RepairType below is placed first for the same reason.
        bool elementResult = CheckAttributes(CosObj(object).Key(PdfNameAtom("A")).get()) && result;
        CConfig* context = GetContext();
        // Read anew for each element, because RepairType can change the level in the middle of the
        // walk.
        if (context && context->settings && context->settings->conformance == 0) {
            ATOM32 structType = 0;
            CheckHr(object->GetNameOf(PdfNameAtom("S"), 0, 0, &structType));
            if (structType != 0 && !IsStandardType(structType))
                elementResult = RepairType(structType) && elementResult;
        }
        if (parent) {
            ComPtr<IQZS_Object> current = CosObj(object).Key(PdfNameAtom("P"));
            if (!SameObject(current.get(), parent.get()))
                CheckHr(object->Set(PdfNameAtom("P"), parent.get(), -1));
        }
        if (ComPtr<IQZS_Object> kids = CosObj(object).Key(PdfNameAtom("K")))
            stack_.emplace_back(kids, object);
        result = elementResult;
    }
    return result;
}
