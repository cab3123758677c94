#include "docstruct/CInteractiveForm.h"

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/PDFHelpers.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "docstruct/DocStructObjects.h"

using namespace docstruct;

bool CInteractiveForm::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> doc = ComPtr<IUnknown>(object).As<IQZK_Document>();
    if (!doc) return false;
    if (HasXfaForms(doc.get())) {
        ReportMessage(StringId("pdfa.msg.err.xfa"), kSeverityError, kLevelDocument);
        return false;
    }
    CConfig* context = GetContext();
    ConverterParams* settings = context ? context->settings.get() : nullptr;
    const bool removeFieldActions =
        settings &&
        ((settings->mode == kModePDFA && settings->part == 1) || settings->mode == kModePDFX);

    ComPtr<IQZS_Object> catalog = GetCatalog(GetCos(doc.get()).get());
    ComPtr<IQZS_Object> form = GetKey(catalog.get(), PdfNameAtom("AcroForm"));
    if (IsDict(form.get())) {
        if (HasKey(form.get(), PdfNameAtom("NeedAppearances")))
            CheckHr(form->Remove(PdfNameAtom("NeedAppearances")));
        ComPtr<IQZS_Object> fields = GetKey(form.get(), PdfNameAtom("Fields"));
        if (TypeOf(fields.get()) == QZS_ARRAY) {
            for (int i = 0;; ++i) {
                int count = 0;
                CheckHr(fields->GetCount(&count));
                if (i >= count) break;
                ComPtr<IQZS_Object> field;
                CheckHr(fields->GetItem(i, field.put()));
                // Items that are no dictionaries (damage) hold no actions.
                if (!IsDict(field.get())) continue;
                if (HasKey(field.get(), PdfNameAtom("AA")))
                    CheckHr(field->Remove(PdfNameAtom("AA")));
                if (removeFieldActions && HasKey(field.get(), PdfNameAtom("A")))
                    CheckHr(field->Remove(PdfNameAtom("A")));
            }
        }
    }
    if (HasKey(catalog.get(), PdfNameAtom("NeedsRendering")))
        CheckHr(catalog->Remove(PdfNameAtom("NeedsRendering")));
    return true;
}
