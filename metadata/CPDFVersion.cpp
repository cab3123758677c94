/*
 * Fits the document's PDF version to the PDF/X standard in the settings. It first removes the
 * catalog entries that speak about the version, then compares the version from the document
 * properties with the one wanted. Only a difference leads to SetVersion and to the full rewrite
 * flag for saving.
 */
#include "metadata/CPDFVersion.h"

#include "core/CConfig.h"
#include "core/PdfNameAtomTable.h"

bool CPDFVersion::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> document = ComPtr<IQZK_Document>::FromUnknown(object);
    if (!document) return false;
    CConfig* context = GetContext();
    ComPtr<IQZS_Document> cos;
    CheckHr(document->GetCosDocument(cos.put()));
    ComPtr<IQZS_Object> catalog;
    if (cos) CheckHr(cos->GetRoot(catalog.put()));
    if (catalog) {
        CheckHr(catalog->Remove(PdfNameAtom("Extensions")));
        // In PDF a catalog Version later than the header's takes precedence, so an entry left here
        // could override the version set below.
        CheckHr(catalog->Remove(PdfNameAtom("Version")));
    }
    ComPtr<IQZK_DocumentProps> props;
    CheckHr(document->GetDocumentProps(props.put()));
    if (!props) _com_issue_error(E_POINTER);
    LONG version = 0;
    CheckHr(props->GetVersion(&version));
    // The major number is in the upper 16 bits and the minor in the lower: 0x10007 is 1.7.
    const LONG major = version >> 16, minor = version & 0xFFFF;
    const int standard = context && context->settings.get() ? context->settings->pdfxStandard : 0;
    LONG wanted = version;
    if (standard != 3) {
        // PDF/X-1a and PDF/X-3 are PDF 1.3 files, whatever the document was.
        wanted = 0x10003;
    } else if (major >= 2 || (major == 1 && minor > 6)) {
        // PDF/X-4 files are PDF 1.6 files: a later version (1.7, 2.x) is written as 1.6.
        wanted = 0x10006;
    } else if (minor < 3) {
        wanted = (major << 16) | 3;
    }
    if (wanted != version) {
        CheckHr(props->SetVersion(wanted));
        if (context) context->saveFlags = kSaveFlagFullRewrite;
    }
    return true;
}
