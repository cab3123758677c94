/*
 * Edits the form's entries directly on the objects below the catalog, in one pass that turns an
 * XFA document away before the first change is made.
 */
#include "docstruct/CInteractiveForm.h"

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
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
        ReportMessage(StringId("pdfa.msg.err.xfa"), kSeverityError, kObjectDocument);
        return false;
    }
    CConfig* context = GetContext();
    ConverterParams* settings = context ? context->settings.get() : nullptr;
    // Governs "A" only; "AA" is removed from the listed fields in each mode. A PDF/A-2 run, or one
    // without settings, thus leaves a field its "A".
    const bool removeFieldActions =
        settings &&
        ((settings->mode == kModePDFA && settings->part == 1) || settings->mode == kModePDFX);

    ComPtr<IQZS_Object> catalog = GetCatalog(GetCos(doc.get()).get());
    ComPtr<IQZS_Object> form = CosObj(catalog).Key(PdfNameAtom("AcroForm"));
    if (CosObj(form).HasDictionary()) {
        if (CosObj(form).HasKey(PdfNameAtom("NeedAppearances")))
            CheckHr(form->Remove(PdfNameAtom("NeedAppearances")));
        ComPtr<IQZS_Object> fields = CosObj(form).Key(PdfNameAtom("Fields"));
        if (CosObj(fields).Type() == QZS_ARRAY) {
            // The length is asked for again on each round, so the index is checked against the
            // array as it stands. "Kids" are not followed, and fields below the top level are left
            // as they are.
            for (int i = 0;; ++i) {
                int count = 0;
                CheckHr(fields->GetCount(&count));
                if (i >= count) break;
                ComPtr<IQZS_Object> field;
                CheckHr(fields->GetItem(i, field.put()));
                // Items that are no dictionaries (damage) hold no actions.
                if (!CosObj(field).HasDictionary()) continue;
                if (CosObj(field).HasKey(PdfNameAtom("AA")))
                    CheckHr(field->Remove(PdfNameAtom("AA")));
                if (removeFieldActions && CosObj(field).HasKey(PdfNameAtom("A")))
                    CheckHr(field->Remove(PdfNameAtom("A")));
            }
        }
    }
    // Stands outside the "AcroForm" test because the entry belongs to the catalog and can be
    // present without a form.
    if (CosObj(catalog).HasKey(PdfNameAtom("NeedsRendering")))
        CheckHr(catalog->Remove(PdfNameAtom("NeedsRendering")));
    return true;
}
