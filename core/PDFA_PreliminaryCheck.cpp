#include "core/PDFA_PreliminaryCheck.h"

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/PDFHelpers.h"
#include "core/StringIdTable.h"

namespace
{

bool ModifyAllowed(IQZK_Document* document)
{
    LONG granted = 0;
    CheckHr(document->CheckPermission(QZK_PERMKIND_ACCESS, QZK_PERM_MODIFY, 0, &granted));
    if (granted != 0) return true;
    ComPtr<IQZK_DocumentProps> props;
    CheckHr(document->GetDocumentProps(props.put()));
    if (props) CheckHr(props->RequestPermissions());
    granted = 0;
    CheckHr(document->CheckPermission(QZK_PERMKIND_ACCESS, QZK_PERM_MODIFY, 0, &granted));
    return granted != 0;
}

} // namespace

DocumentRefusals TestDocumentRefusals(IQZK_Document* document)
{
    if (!document) _com_issue_error(E_POINTER);
    DocumentRefusals r;
    r.xfa = HasXfaForms(document);
    r.noModify = !ModifyAllowed(document);
    LONG encrypted = 0;
    CheckHr(document->IsEncrypted(-1, &encrypted));
    r.secured = encrypted != 0;
    return r;
}

bool PDFA_PreliminaryCheck::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> document = ComPtr<IQZK_Document>::FromUnknown(object);
    if (!document) return false;
    const DocumentRefusals r = TestDocumentRefusals(document.get());

    if (CConfig* context = GetContext(); context && context->report) {
        const int noLocation = -1;
        ConversionReport& report = *context->report;
        if (r.secured)
            report.AddMessage(StringId("pdfa.msg.err.preliminary.secured"), {}, kSeverityError,
                              kObjectDocument, noLocation);
        if (r.noModify)
            report.AddMessage(StringId("pdfa.msg.err.preliminary.modify"), {}, kSeverityError,
                              kObjectDocument, noLocation);
        if (r.xfa)
            report.AddMessage(StringId("pdfa.msg.err.preliminary.xfa"), {}, kSeverityError,
                              kObjectDocument, noLocation);
    }
    return !r.xfa && !r.noModify && !r.secured;
}
