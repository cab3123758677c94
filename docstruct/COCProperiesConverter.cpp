/*
 * Normalises the layer configurations of a document in a single call of Convert. Init has to run
 * first, as it decides whether processing is on; Convert can still switch it on after raising the
 * part. The default configuration is handled before the alternatives, and all of them pass through
 * CheckConfiguration with one shared table of names, so on a clash the earlier one keeps its name.
 * CopyViewStates touches the default configuration only and needs the run's optional-content
 * context.
 */
#include "docstruct/COCProperiesConverter.h"

#include <vector>

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "platform/bstr.h"

using namespace docstruct;

void COCProperiesConverter::Init()
{
    processing_ = 1;
    CConfig* context = GetContext();
    const ConverterParams* settings = context ? context->settings.get() : nullptr;
    if (!settings) return;
    if (settings->part == 1) processing_ = 0;
    // Comes last because it overrides the part: in a PDF/X run only pdfxStandard counts, even when
    // the part is 1.
    if (settings->mode == kModePDFX) processing_ = settings->pdfxStandard == 3 ? 1 : 0;
}

// Counts up from 0 on each call until an insertion into names_ succeeds: with "Cfg_0" already met,
// the base "Cfg_" gives "Cfg_1". The result enters the table with a count of 1, so a later
// configuration that already bears that name is renamed in its turn.
std::u16string COCProperiesConverter::MakeUniqueName(const std::u16string& base)
{
    for (unsigned long i = 0;; ++i) {
        std::u16string candidate = base;
        // Decimal digits are ASCII, so widening each char gives the right UTF-16 unit.
        for (char c : std::to_string(i))
            candidate.push_back(static_cast<char16_t>(c));
        if (names_.emplace(candidate, 1).second) return candidate;
    }
}

bool COCProperiesConverter::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> doc = ComPtr<IQZK_Document>::FromUnknown(object);
    if (!doc) return false;
    // Kept for the helpers, which need the document to create objects and to ask for visibility.
    document_ = doc;
    CConfig* context = GetContext();
    ComPtr<IQZS_Document> cos = GetCos(doc.get());
    ComPtr<IQZS_Object> catalog = GetCatalog(cos.get());
    ComPtr<IQZS_Object> properties = CosObj(catalog).Key(PdfNameAtom("OCProperties"));
    if (CosObj(properties).Type() != QZS_DICTIONARY) return true;

    ConverterParams* settings = context ? context->settings.get() : nullptr;
    if (settings && settings->mode != kModePDFX && settings->autoPDFAConformance &&
        settings->part == 1) {
        if (context->report)
            context->report->AddMessage(StringId("pdfa.msg.warn.doc_has_layers"), ReportParams(),
                                        kSeverityWarning, kObjectPage, -1);
        // Init switched processing off for part 1. Once the part is 2 the layers stay in the file,
        // so their configurations have to be repaired after all.
        settings->RaisePart(2);
        processing_ = 1;
    }
    if (!processing_) return true;

    ComPtr<IQZS_Object> defaults = CosObj(properties).Key(PdfNameAtom("D"));
    // A "D" that is not a dictionary is as good as none (and could take no name or state).
    if (CosObj(defaults).Type() != QZS_DICTIONARY) {
        if (!context || !context->qzs) _com_issue_error(E_POINTER);
        defaults = nullptr;
        CheckHr(context->qzs->NewDictionary(cos.get(), 0, defaults.put()));
        if (!defaults) _com_issue_error(E_POINTER);
        CheckHr(properties->Set(PdfNameAtom("D"), defaults.get(), 0));
    }
    // A PDF/X run drops "AS" whatever its part says, and so does a run without settings.
    if (!settings || settings->mode == kModePDFX || settings->part != 4)
        CheckHr(defaults->Remove(PdfNameAtom("AS")));
    ComPtr<IQZS_Object> groups = CosObj(properties).Key(PdfNameAtom("OCGs"));
    // With no usable group array the configurations still get their names, but no "Order" is
    // completed and no states are copied.
    if (CosObj(groups).Type() != QZS_ARRAY) groups = nullptr;
    CopyViewStates(defaults.get(), groups.get());
    CheckConfiguration(defaults.get(), groups.get());

    ComPtr<IQZS_Object> configs = CosObj(properties).Key(PdfNameAtom("Configs"));
    if (CosObj(configs).Type() == QZS_ARRAY) {
        int count = 0;
        CheckHr(configs->GetCount(&count));
        for (int i = 0; i < count; ++i) {
            ComPtr<IQZS_Object> configuration;
            CheckHr(configs->GetItem(i, configuration.put()));
            if (CosObj(configuration).Type() == QZS_DICTIONARY)
                CheckConfiguration(configuration.get(), groups.get());
        }
    }
    return true;
}

// Rebuilds both state arrays from nothing: each group that is a dictionary goes into exactly one
// of them, by the context's answer. Of three groups with the second hidden, "ON" gets the first
// and third and "OFF" the second. Without groups, a context or the setting, the states in the file
// stay.
void COCProperiesConverter::CopyViewStates(IQZS_Object* defaults, IQZS_Object* groups)
{
    CConfig* context = GetContext();
    if (!groups || !context || !context->ocContext) return;
    if (!context->settings || !context->settings->saveLayersFromDocView) return;
    int count = 0;
    CheckHr(groups->GetCount(&count));
    if (count < 1) return;
    if (!context->qzs) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Document> cos = GetCos(document_.get());
    ComPtr<IQZS_Object> on, off;
    CheckHr(context->qzs->NewArray(count, cos.get(), 0, on.put()));
    CheckHr(context->qzs->NewArray(count, cos.get(), 0, off.put()));
    if (!on || !off) _com_issue_error(E_POINTER);
    // Done only after both new arrays exist, so a failure to create them leaves the old states in
    // place.
    CheckHr(defaults->Remove(PdfNameAtom("OFF")));
    for (int i = 0; i < count; ++i) {
        ComPtr<IQZS_Object> group;
        CheckHr(groups->GetItem(i, group.put()));
        if (CosObj(group).Type() != QZS_DICTIONARY) continue; // no group: nothing to switch
        LONG visible = 1;
        CheckHr(context->ocContext->IsVisible(document_.get(), group.get(), &visible));
        CheckHr((visible ? on : off)->InsertItem(-1, group.get(), -1));
    }
    CheckHr(defaults->Set(PdfNameAtom("ON"), on.get(), -1));
    CheckHr(defaults->Set(PdfNameAtom("OFF"), off.get(), -1));
}

// Works in two passes: it collects the groups reachable through nested arrays, with a list of
// pending arrays in place of recursion, then appends what is missing. For the order [A [B]] and
// the groups A, B and C, only C is added, at the top level.
void COCProperiesConverter::CompleteOrder(IQZS_Object* order, IQZS_Object* groups)
{
    // The groups the order lists already, at any depth of its nested arrays (each array once:
    // an order that contains itself ends here).
    IdentitySet listed, arrays;
    std::vector<ComPtr<IQZS_Object>> pending{ComPtr<IQZS_Object>(order)};
    while (!pending.empty()) {
        ComPtr<IQZS_Object> array = pending.back();
        pending.pop_back();
        if (!arrays.Insert(array.get())) continue;
        int count = 0;
        CheckHr(array->GetCount(&count));
        for (int i = 0; i < count; ++i) {
            ComPtr<IQZS_Object> item;
            CheckHr(array->GetItem(i, item.put()));
            const int type = CosObj(item).Type();
            if (type == QZS_ARRAY)
                pending.push_back(item);
            else if (type == QZS_DICTIONARY)
                listed.Insert(item.get());
        }
    }
    int count = 0;
    CheckHr(groups->GetCount(&count));
    for (int i = 0; i < count; ++i) {
        ComPtr<IQZS_Object> group;
        CheckHr(groups->GetItem(i, group.put()));
        // Insert both tests and records, so a group that "OCGs" lists twice is appended once.
        if (CosObj(group).Type() == QZS_DICTIONARY && listed.Insert(group.get()))
            CheckHr(order->InsertItem(-1, group.get(), 0));
    }
}

void COCProperiesConverter::CheckConfiguration(IQZS_Object* configuration, IQZS_Object* groups)
{
    if (!configurations_.Insert(configuration)) return;
    ComPtr<IQZS_Object> order = CosObj(configuration).Key(PdfNameAtom("Order"));
    if (order && groups) {
        // The order keeps its nesting and labels; the groups it misses are added at its end.
        if (CosObj(order).Type() == QZS_ARRAY) {
            CompleteOrder(order.get(), groups);
        } else {
            // An "Order" that is not an array is replaced by a new one naming each group; it is
            // filled before it is set.
            CConfig* context = GetContext();
            if (!context || !context->qzs) _com_issue_error(E_POINTER);
            ComPtr<IQZS_Object> copy;
            CheckHr(context->qzs->NewArray(0, GetCos(document_.get()).get(), 0, copy.put()));
            if (!copy) _com_issue_error(E_POINTER);
            CompleteOrder(copy.get(), groups);
            CheckHr(configuration->Set(PdfNameAtom("Order"), copy.get(), -1));
        }
    }

    Bstr text;
    CheckHr(configuration->GetTextOf(PdfNameAtom("Name"), u"", text.put()));
    const std::u16string name = text ? std::u16string(text.str()) : std::u16string();
    // A missing name and a repeated one take the same path. Configurations named "A", "A" and an
    // empty name end as "A", "Cfg_0" and "Cfg_1": the count of "A" reaches 2 at the second, and
    // the empty name is never entered in the table.
    if (!name.empty() && ++names_[name] == 1) return;
    const std::u16string unique = MakeUniqueName(u"Cfg_");
    CheckHr(configuration->SetText(PdfNameAtom("Name"), unique.c_str()));
}
