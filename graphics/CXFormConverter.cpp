#include "graphics/CXFormConverter.h"

#include "core/CConfig.h"
#include "core/ContentIterator.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/LeveledConverter.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "host/IQZK.h"
#include "host/IQZK_Content.h"

namespace
{

void ReportKeyParams(CBaseConverter& converter, const ReportParams& params, ReportSeverity severity)
{
    const ATOM32 message = severity == kSeverityFix ? StringId("pdfa.msg.fix.remove_key")
                                                    : StringId("pdfa.msg.err.used_key");
    converter.ReportMessageWithParams(message, params, severity, kObjectElement);
}

} // namespace

void CXFormConverter::Init()
{
    removePostScript_ = true;
}

void CXFormConverter::ReportKey(const std::u16string& key, ReportSeverity severity)
{
    if (key.empty() || !GetContext() || !GetContext()->report) return;
    ReportParams params;
    SetReportParamText(params, 1, key);
    ReportKeyParams(*this, params, severity);
}

void CXFormConverter::ReportKeyId(ATOM32 stringId, ReportSeverity severity)
{
    if (stringId == 0 || !GetContext() || !GetContext()->report) return;
    ReportParams params;
    SetReportParamId(params, 1, static_cast<int>(stringId));
    ReportKeyParams(*this, params, severity);
}

bool CXFormConverter::Convert(IUnknown* object)
{
    ComPtr<IQZK_Element> element = ComPtr<IQZK_Element>::FromUnknown(object);
    if (!element) return false;
    LONG type = -1;
    CheckHr(element->GetType(&type));
    if (type != QZK_ELEMENT_FORM) return true;

    ComPtr<IQZK_Document> doc = GetDocument();
    if (!doc) _com_issue_error(E_POINTER);
    LONG id = 0;
    CheckHr(element->GetFormId(&id));
    ComPtr<IQZK_FormXObject> form;
    CheckHr(doc->GetForm(id, form.put()));
    if (!form) return true;
    ComPtr<IQZS_Object> stream;
    CheckHr(form->GetObject(stream.put()));
    if (!stream) return true;
    const CosObj dict(stream);

    const CosObj subtype = dict.Key(PdfNameAtom("Subtype"));
    if (!subtype) {
        ReportMessage(StringId("pdfa.msg.err.subtype_xform_missing"), kSeverityError,
                      kObjectElement);
        return false;
    }

    bool result = true;
    if (dict.HasKey(PdfNameAtom("OPI"))) {
        CheckHr(stream->Remove(PdfNameAtom("OPI")));
        ReportKey(u"OPI", kSeverityFix);
    }

    const bool postScript = subtype.Name() == PdfNameAtom("PS") ||
                            (subtype.Name() == PdfNameAtom("Form") &&
                             dict.Key(PdfNameAtom("Subtype2")).Name() == PdfNameAtom("PS"));
    if (postScript) {
        if (removePostScript_) {
            ContentIterator* walk = GetParent() ? GetParent()->GetContentIterator() : nullptr;
            if (!walk) _com_issue_error(E_POINTER);
            walk->RemoveCurrentElement();
            ReportKeyId(StringId("pdfa.msg.param.PSForm"), kSeverityFix);
        } else {
            ReportKeyId(StringId("pdfa.msg.param.PSForm"), kSeverityError);
            result = false;
        }
    }

    if (dict.HasKey(PdfNameAtom("Ref"))) {
        CheckHr(stream->Remove(PdfNameAtom("Ref")));
        ReportKey(u"Ref", kSeverityFix);
    }
    return result;
}
