/*
 * Settles whether a document counts as trapped and writes the same answer to the information
 * dictionary and the XMP. Convert trusts an existing True and otherwise searches the page
 * annotations; both ways end in ApplyTrapped, which writes the XMP and reports the fix.
 */
#include "metadata/CTrappedCnv.h"

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"

void ApplyTrapped(CBaseConverter& converter, IQZK_Document* document, bool trapped)
{
    const char16_t* text = trapped ? u"True" : u"False";
    ComPtr<IQZK_Metadata> metadata;
    CheckHr(document->GetMetadata(-1, metadata.put()));
    if (metadata)
        CheckHr(metadata->SetProperty(u"http://ns.adobe.com/pdf/1.3/", u"", u"pdf:Trapped", text));
    ReportParams params;
    SetReportParamText(params, 1, text);
    converter.ReportMessageWithParams(StringId("pdfa.msg.fix.trapped"), params, kSeverityFix,
                                      kObjectDocument);
}

bool CTrappedCnv::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> document = ComPtr<IQZK_Document>::FromUnknown(object);
    if (!document) return false;
    ComPtr<IQZK_DocInfo> info;
    CheckHr(document->GetDocInfo(info.put()));
    if (!info) return true;
    ATOM32 trapped = 0;
    CheckHr(info->GetTrapped(&trapped));
    // An existing True needs neither the page search nor a new Info value. Any other value,
    // including none, is decided by the search.
    if (trapped == PdfNameAtom("True")) {
        ApplyTrapped(*this, document.get(), true);
        return true;
    }
    bool found = false;
    ComPtr<IQZK_Pages> pages;
    CheckHr(document->GetPages(pages.put()));
    LONG count = 0;
    if (pages) CheckHr(pages->GetCount(&count));
    // The found flag ends both loops at the first hit. Without a pages object the count stays 0
    // and the answer is False.
    for (LONG i = 0; i < count && !found; ++i) {
        ComPtr<IQZK_Page> page;
        CheckHr(pages->GetItem(i, page.put()));
        if (!page) continue;
        LONG annots = 0;
        CheckHr(page->GetAnnotCount(&annots));
        for (LONG k = 0; k < annots && !found; ++k) {
            ComPtr<IQZK_Annotation> annot;
            CheckHr(page->GetAnnot(k, annot.put()));
            // Reset for each annotation, so a null one is not judged by the subtype of the one
            // before it.
            ATOM32 subtype = 0;
            if (annot) CheckHr(annot->GetSubtype(&subtype));
            found = subtype == PdfNameAtom("TrapNet");
        }
    }
    CheckHr(info->SetTrapped(found ? VARIANT_TRUE : VARIANT_FALSE));
    ApplyTrapped(*this, document.get(), found);
    return true;
}
