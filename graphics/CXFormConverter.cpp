/*
 * Cleans form XObjects in two passes. Convert looks at form elements during the content walk,
 * strips forbidden keys from their streams and takes PostScript forms out of the content; Finish
 * then scans the document's objects for resource entries that still name PostScript XObjects. The
 * two share the set of object numbers already reported, so Finish must run after the walk. Init
 * switches removal on; without it PostScript forms are reported as errors and Finish changes
 * nothing.
 */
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

// Whether the stream is a PostScript XObject: "Subtype" /PS, or /Form with "Subtype2" /PS.
bool IsPostScriptXObject(const CosObj& stream)
{
    const ATOM32 subtype = stream.Key(PdfNameAtom("Subtype")).Name();
    return subtype == PdfNameAtom("PS") ||
           (subtype == PdfNameAtom("Form") &&
            stream.Key(PdfNameAtom("Subtype2")).Name() == PdfNameAtom("PS"));
}

int ObjectNumber(IQZS_Object* object)
{
    int number = 0;
    CheckHr(object->GetObjectNumber(&number));
    return number;
}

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
    // A form without this key is left as it is: the return comes before the key removals below.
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

    if (IsPostScriptXObject(dict)) {
        if (removePostScript_) {
            ContentIterator* walk = GetParent() ? GetParent()->GetContentIterator() : nullptr;
            if (!walk) _com_issue_error(E_POINTER);
            walk->RemoveCurrentElement();
            // The number is noted so that Finish drops the resource entries without reporting this
            // XObject again. The stream itself still exists, and its "Ref" key is handled below as
            // for other forms.
            removed_.insert(ObjectNumber(stream.get()));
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

bool CXFormConverter::Finish()
{
    if (!removePostScript_) return true;
    ComPtr<IQZK_Document> doc = GetDocument();
    if (!doc) return true;
    ComPtr<IQZS_Document> cos;
    CheckHr(doc->GetCosDocument(cos.put()));
    if (!cos) return true;
    // Starts from what Convert reported. If object 12 is in the set, its entries go without a
    // message; object 15, found only here and listed in two dictionaries, loses both entries but
    // is reported for the first alone.
    std::set<int> reported = removed_;
    // Removes the PostScript XObjects of one "XObject" dictionary.
    auto clean = [&](const CosObj& xobjects) {
        if (!xobjects.IsDictionary()) return;
        // Counts down because a removal shifts the entries behind it; going upwards would skip the
        // one that moves into the freed index.
        for (int i = xobjects.Count(); i-- > 0;) {
            const CosObj value = xobjects.Item(i);
            if (!value.IsStream() || !IsPostScriptXObject(value)) continue;
            ATOM32 key = 0;
            CheckHr(xobjects->GetKeyAtom(i, 0, &key));
            CheckHr(xobjects->Remove(key));
            if (reported.insert(ObjectNumber(value.get())).second)
                ReportKeyId(StringId("pdfa.msg.param.PSForm"), kSeverityFix);
        }
    };
    int cursor = 1;
    for (;;) {
        ComPtr<IQZS_Object> object;
        // The call moves the cursor on; a result other than S_OK, a failure included, ends the
        // scan without raising.
        if (cos->GetNextObject(&cursor, object.put()) != S_OK || !object) break;
        const CosObj holder(object);
        if (!holder.HasDictionary()) continue;
        // The first call covers a resource dictionary that is an object of its own, the second one
        // written directly inside its owner, such as a page. Meeting the same dictionary both ways
        // changes nothing: the second visit finds its entries gone.
        clean(holder.Key(PdfNameAtom("XObject")));
        clean(holder.Key(PdfNameAtom("Resources")).KeyIfDict(PdfNameAtom("XObject")));
    }
    return true;
}
