/*
 * Chooses the embedded-file rules from the run's settings and, with the automatic flag set,
 * repeats the pass at a higher part until one succeeds or no raise is left. Init takes that flag,
 * which steers both the loop in Convert and ReportCurable, so it has to run before Convert.
 * Convert also sets doc_ and cos_, on which the walks started by a pass depend.
 */
#include "docstruct/CEmbeddedFilesConvertor.h"

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/StringIdTable.h"

using namespace docstruct;

CEmbeddedFilesConvertor::CEmbeddedFilesConvertor(CConfig* context, int id)
    : CBaseConverter(context, id)
{
}

CEmbeddedFilesConvertor::~CEmbeddedFilesConvertor()
{
    handled_.Clear();
    associated_.Clear();
    nodes_.Clear();
}

ConverterParams* CEmbeddedFilesConvertor::Settings() const
{
    CConfig* context = GetContext();
    return context ? context->settings.get() : nullptr;
}

bool CEmbeddedFilesConvertor::IsPdfxRun() const
{
    const ConverterParams* settings = Settings();
    return settings && settings->mode == kModePDFX;
}

int CEmbeddedFilesConvertor::Part() const
{
    // Without settings the part is 0, which RunPass takes as nothing to check.
    const ConverterParams* settings = Settings();
    return settings ? settings->part : 0;
}

bool CEmbeddedFilesConvertor::CancelRequested() const
{
    CConfig* context = GetContext();
    return context && context->MonitorReportsCancel();
}

void CEmbeddedFilesConvertor::ReportCurable(ATOM32 messageId)
{
    // With the flag set a failure leads to a raised part instead, so no error is recorded for it.
    if (!automatic_) ReportMessage(messageId, kSeverityError, kObjectDocument);
}

void CEmbeddedFilesConvertor::AddFix(ATOM32 messageId, const char16_t* key,
                                     const std::u16string& value)
{
    ReportParams params;
    if (key) {
        SetReportParamText(params, 1, key);
        SetReportParamText(params, 2, value);
    }
    ReportMessageWithParams(messageId, params, kSeverityFix, kObjectDocument);
}

void CEmbeddedFilesConvertor::Init()
{
    associatedCollected_ = 0;
    const ConverterParams* settings = Settings();
    automatic_ = settings && settings->autoPDFAConformance ? 1 : 0;
}

// ------------------------------------------------------------------------------ the run

bool CEmbeddedFilesConvertor::RunPass(IQZK_Document* doc)
{
    nodes_.Clear();
    switch (Part()) {
    case 1:
        return CheckNoEmbeddedFiles(doc);
    case 2:
    case 3:
        return CheckEmbeddedFiles(doc);
    case 4:
        return CheckEmbeddedFilesPart4(doc);
    default:
        return true;
    }
}

bool CEmbeddedFilesConvertor::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> doc = ComPtr<IQZK_Document>::FromUnknown(object);
    if (!doc) return false;
    doc_ = doc;
    cos_ = GetCos(doc.get());

    if (IsPdfxRun()) {
        if (Settings()->pdfxStandard == 3) return true;
        // PDF/X does not go through RunPass, so the nodes are cleared here, and no part is raised.
        nodes_.Clear();
        return CheckNoEmbeddedFiles(doc.get());
    }
    bool raised = false;
    for (;;) {
        const bool result = RunPass(doc.get());
        if (!automatic_) return result;
        if (result) break;
        ConverterParams* settings = Settings();
        // A run that starts at part 1 and keeps failing goes to 2, then 3, and gives up when 3
        // fails; part 4 gets a single pass.
        if (!settings || settings->part >= 3) return false;
        // The settings are the run's: later converters and nested runs see the raised part.
        settings->RaisePart(settings->part + 1);
        raised = true;
        if (settings->part == 3) {
            // Specifications marked done under an earlier part must be looked at again under the
            // rules of part 3.
            handled_.Clear();
            associated_.Clear();
        }
    }
    // Reported once, for the final part: a run raised from 1 to 3 gets only the "notpdf" warning.
    if (raised)
        ReportMessage(Part() == 3 ? StringId("pdfa.msg.warn.doc_has_notpdf")
                                  : StringId("pdfa.msg.warn.doc_has_embeddedfiles"),
                      kSeverityWarning, kObjectDocument);
    return true;
}
