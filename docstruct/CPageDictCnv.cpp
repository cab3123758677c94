/*
 * Brings a page's own dictionary in line with PDF/X in one pass; an error only lowers the result
 * to false, so the later steps still run.
 */
#include "docstruct/CPageDictCnv.h"

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "docstruct/DocStructObjects.h"

using namespace docstruct;

bool CPageDictCnv::Convert(IUnknown* object)
{
    ComPtr<IQZK_Page> page = ComPtr<IUnknown>(object).As<IQZK_Page>();
    if (!page) return false;
    ComPtr<IQZS_Object> dict;
    CheckHr(page->GetDictionary(dict.put()));
    if (CosObj(dict).Type() != QZS_DICTIONARY) return true;
    CConfig* context = GetContext();
    const bool x4 = context && context->settings && context->settings->pdfxStandard == 3;
    bool result = true;

    CheckHr(dict->Remove(PdfNameAtom("AA")));

    ComPtr<IQZS_Object> separation = CosObj(dict).Key(PdfNameAtom("SeparationInfo"));
    int entries = 0;
    // An empty "SeparationInfo" leaves entries at 0 and is not reported.
    if (CosObj(separation).HasDictionary()) CheckHr(separation->GetCount(&entries));
    if (entries > 0) {
        ReportMessage(StringId("pdfa.msg.err.pageseparated"), kSeverityError, kObjectPage);
        result = false;
    }

    double unit = 1.0;
    CheckHr(page->GetUserUnit(&unit));
    if (!x4) {
        // Only a unit of exactly 1 can be dropped without changing the page's size; a unit of 2,
        // say, doubles it, so that is reported and the entry kept.
        if (unit == 1.0) {
            CheckHr(dict->Remove(PdfNameAtom("UserUnit")));
        } else {
            ReportMessage(StringId("pdfa.msg.err.used_scale_factor"), kSeverityError, kObjectPage);
            result = false;
        }
    }
    if (x4) CheckHr(dict->Remove(PdfNameAtom("PresSteps")));
    return result;
}
