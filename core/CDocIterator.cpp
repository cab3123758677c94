/*
 * Runs the full conversion of a document: it tests whether the document may be changed, runs the
 * document level, sets the colour target, walks the pages and finishes the tree. The refusal tests
 * come before the converters, so a refused document goes through no conversion step. The colour
 * target is set between the document level and the pages, so that an output family chosen by a
 * document converter is in force when the pages are converted.
 */
#include "core/CDocIterator.h"

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/PDFHelpers.h"
#include "core/RunOperations.h"
#include "core/StringIdTable.h"

CDocIterator::CDocIterator(CConfig* context) : CBaseDocIterator(context) {}

CDocIterator::~CDocIterator() = default;

bool CDocIterator::Convert(IUnknown* object)
{
    if (!KeepDocument(object)) return false;
    CConfig* context = GetContext();

    LONG granted = 0;
    CheckHr(document_->CheckPermission(QZK_PERMKIND_ACCESS, QZK_PERM_MODIFY, 0, &granted));
    if (granted == 0) {
        ComPtr<IQZK_DocumentProps> props;
        CheckHr(document_->GetDocumentProps(props.put()));
        // RequestPermissions gives the host a chance to unlock the document. The outcome is taken
        // from the second CheckPermission, which overwrites granted.
        if (props) {
            CheckHr(props->RequestPermissions());
            CheckHr(document_->CheckPermission(QZK_PERMKIND_ACCESS, QZK_PERM_MODIFY, 0, &granted));
        }
    }
    const bool modifyAllowed = granted != 0;
    LONG encryptedFlag = 0;
    CheckHr(document_->IsEncrypted(-1, &encryptedFlag));
    const bool encrypted = encryptedFlag != 0;
    const bool xfa = HasXfaForms(document_.get());

    if (xfa && context && context->report)
        context->report->AddMessage(StringId("pdfa.msg.err.xfa"), ReportParams(), kSeverityError,
                                    kObjectDocument, -1);
    // The tests are not exclusive: an encrypted document that also may not be modified gets both
    // messages before the one return.
    if (xfa || encrypted || !modifyAllowed) {
        if (encrypted)
            ReportMessage(StringId("pdfa.msg.err.preliminary.secured"), kSeverityError,
                          kObjectDocument);
        if (!modifyAllowed)
            ReportMessage(StringId("pdfa.msg.err.preliminary.modify"), kSeverityError,
                          kObjectDocument);
        return false;
    }

    IProgressMon* progress = context ? context->progress.get() : nullptr;
    if (progress) SetStatus(StringId("pdfa.status.proc.convertingX"));

    bool result = LeveledConverter::Convert(document_.get());
    // PDF/X-1a and PDF/X-3 (and any run of "Part" 1) keep image samples to 8 bits; PDF/X-4 sets
    // no limit.
    const ConverterParams* settings = context ? context->settings.get() : nullptr;
    // Part 1 wins over the standard: part 1 with pdfxStandard 3 gives 8, while PDF/X mode with
    // part 2 and pdfxStandard 3 gives 0.
    const bool eightBits =
        settings &&
        (settings->part == 1 || (settings->mode == kModePDFX && settings->pdfxStandard != 3));
    SetRunColorTarget(context, document_.get(), GetOutputColorFamily(), eightBits ? 8 : 0);
    if (GetOwnLevel().empty()) return result;

    ComPtr<IQZK_Pages> pages;
    CheckHr(document_->GetPages(pages.put()));
    LONG count = 0;
    if (pages) CheckHr(pages->GetCount(&count));
    for (LONG i = 0; i < count; ++i) {
        if (context && context->MonitorReportsCancel()) break;
        ComPtr<IQZK_Page> page;
        CheckHr(pages->GetItem(i, page.put()));
        if (progress) SetPageStatus(i);
        for (const std::unique_ptr<LeveledConverter>& level : GetSubLevels())
            result &= level->Convert(page.get());
        if (progress) CheckHr(progress->SetPos(double(i + 1) / count));
    }
    result &= Finish();

    if (progress) {
        VARIANT_BOOL canceled = VARIANT_FALSE;
        // A failing IsCanceled counts as not cancelled, so the result text is still shown.
        if (FAILED(progress->IsCanceled(&canceled)) || canceled != VARIANT_TRUE)
            SetStatus(result ? StringId("pdfa.status.res.success")
                             : StringId("pdfa.status.res.fail"));
    }
    return result;
}
