/*
 * Climbs from the page's dictionary through its "Parent" ancestors for a "Resources" entry and,
 * when none turns up, stores an empty dictionary on the page itself. Convert makes the checks,
 * then the write, then calls Report, which only adds the message. The class declares no fields of
 * its own, so one page's result does not affect the next.
 */
#include "graphics/PDFA_ResourceDictionaryCreator.h"

#include <set>

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"

namespace
{

bool IsDictionary(IQZS_Object* object)
{
    int type = QZS_NULL;
    CheckHr(object->GetType(&type));
    return type == QZS_DICTIONARY;
}

// Whether dict or one of its "Parent" ancestors has a "Resources" entry.
bool HasOwnOrInheritedResources(IQZS_Object* dict)
{
    std::set<IUnknown*> visited;
    ComPtr<IQZS_Object> node(dict);
    while (node) {
        ComPtr<IUnknown> identity = node.As<IUnknown>();
        if (!visited.insert(identity.get()).second) return false;
        ComPtr<IQZS_Object> resources;
        CheckHr(node->Get(PdfNameAtom("Resources"), resources.put()));
        // The value's type is not looked at: a "Resources" entry that is not a dictionary still
        // counts and leaves the page alone.
        if (resources) return true;
        ComPtr<IQZS_Object> parent;
        CheckHr(node->Get(PdfNameAtom("Parent"), parent.put()));
        if (parent && !IsDictionary(parent.get())) parent.reset();
        node = parent;
    }
    return false;
}

} // namespace

bool PDFA_ResourceDictionaryCreator::Convert(IUnknown* object)
{
    ComPtr<IQZK_Page> page = ComPtr<IQZK_Page>::FromUnknown(object);
    if (!page) return false;
    ComPtr<IQZS_Object> dict;
    CheckHr(page->GetDictionary(dict.put()));
    if (!dict || !IsDictionary(dict.get())) return true;
    if (HasOwnOrInheritedResources(dict.get())) return true;

    ComPtr<IQZS_Document> cosDocument;
    CheckHr(dict->GetDocument(cosDocument.put()));
    CConfig* context = GetContext();
    if (!context || !context->qzs) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Object> resources;
    // Created in the document that owns the page dictionary, since the page is about to refer to
    // it.
    CheckHr(context->qzs->NewDictionary(cosDocument.get(), -1, resources.put()));
    CheckHr(dict->Set(PdfNameAtom("Resources"), resources.get(), -1));
    // Reported only after Set succeeded; a failure above raises and leaves no message.
    Report(page.get(), kSeverityFix);
    return true;
}

void PDFA_ResourceDictionaryCreator::Report(IUnknown* object, ReportSeverity severity)
{
    CConfig* context = GetContext();
    if (!context || !context->report) return;
    ComPtr<IQZK_Page> page = ComPtr<IQZK_Page>::FromUnknown(object);
    LONG number = -1;
    if (page) CheckHr(page->GetNumber(&number));
    const int location = number;
    context->report->AddMessage(StringId("pdfa.msg.fix.create_res_dict"), {}, severity, kObjectPage,
                                location);
}
