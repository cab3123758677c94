/*
 * Lowers the conformance level of a run whose document does not say it is marked. Init decides
 * from the settings whether the check applies, so it must run before Convert. Convert then reads
 * or creates "MarkInfo", raises the conformance number in the shared settings and sends the
 * warning through Report.
 */
#include "docstruct/PDFA_CheckMarkedContent.h"

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "docstruct/DocStructObjects.h"

using namespace docstruct;

void PDFA_CheckMarkedContent::Init()
{
    CConfig* context = GetContext();
    // Taken once: the change Convert makes to the number later does not switch the check off.
    active_ = context && context->settings && context->settings->conformance <= 0;
}

bool PDFA_CheckMarkedContent::Convert(IUnknown* object)
{
    if (!active_) return true;
    ComPtr<IQZK_Document> doc = ComPtr<IQZK_Document>::FromUnknown(object);
    if (!doc) return false;
    CConfig* context = GetContext();
    ComPtr<IQZS_Document> cos = GetCos(doc.get());
    ComPtr<IQZS_Object> catalog = GetCatalog(cos.get());
    ComPtr<IQZS_Object> markInfo = CosObj(catalog).Key(PdfNameAtom("MarkInfo"));
    bool marked = false;
    if (CosObj(markInfo).Type() == QZS_DICTIONARY) {
        VARIANT_BOOL value = VARIANT_FALSE;
        CheckHr(markInfo->GetBooleanOf(PdfNameAtom("Marked"), VARIANT_FALSE, &value));
        // VARIANT_TRUE is -1, so the comparison is with false and not with 1.
        marked = value != VARIANT_FALSE;
        // A missing "Marked" also reads as false through the default; writing it makes the entry
        // explicit.
        if (!marked) CheckHr(markInfo->SetBoolean(PdfNameAtom("Marked"), VARIANT_FALSE));
    } else {
        if (!context || !context->qzs) _com_issue_error(E_POINTER);
        markInfo = nullptr;
        CheckHr(context->qzs->NewDictionary(cos.get(), -1, markInfo.put()));
        if (!markInfo) _com_issue_error(E_POINTER);
        CheckHr(catalog->Set(PdfNameAtom("MarkInfo"), markInfo.get(), 0));
        CheckHr(markInfo->SetBoolean(PdfNameAtom("Marked"), VARIANT_FALSE));
    }
    if (!marked) {
        // Level 0 becomes 1. A converter that reads the settings afterwards sees the new level;
        // CreateMarkedContent, for one, marks nothing above 0.
        if (context && context->settings) context->settings->conformance += 1;
        Report(object, kSeverityWarning);
    }
    return true;
}

void PDFA_CheckMarkedContent::Report(IUnknown*, ReportSeverity severity)
{
    CConfig* context = GetContext();
    // Without a report the message is dropped, but the level stays lowered.
    if (!context || !context->report) return;
    context->report->AddMessage(StringId("pdfa.msg.warn.doc_not_marked"), ReportParams(), severity,
                                kObjectDocument, -1);
}
