/*
 * Supplies the default behaviour of a conversion step, so that a derived converter overrides only
 * what it needs. The hooks answer success, while Convert answers failure until it is overridden.
 * Document lookup climbs the parent chain, and both message calls end in the report of the shared
 * context.
 */
#include "core/CBaseConverter.h"

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/LeveledConverter.h"

CBaseConverter::CBaseConverter(CConfig* context, int id) noexcept : id_(id), context_(context) {}

CBaseConverter::~CBaseConverter() = default;

bool CBaseConverter::Convert(IUnknown*)
{
    return false;
}

void CBaseConverter::Init() {}

bool CBaseConverter::Finish()
{
    return true;
}

bool CBaseConverter::StopsChain() const
{
    return false;
}

ComPtr<IQZK_Document> CBaseConverter::GetDocument()
{
    // Each parent repeats this lookup, so the document is cached at every level it passes. An
    // empty answer is not kept, and the next call asks again.
    if (!document_ && parent_) document_ = parent_->GetDocument();
    return document_;
}

int CBaseConverter::GetOutputColorFamily() const noexcept
{
    if (!context_) return -1;
    switch (context_->outputIntent.family) {
    case kFamilyGray:
        return kColorFamilyDeviceGray;
    case kFamilyRGB:
        return kColorFamilyDeviceRGB;
    case kFamilyCMYK:
        return kColorFamilyDeviceCMYK;
    default:
        return -1;
    }
}

bool CBaseConverter::OnContentEnd(IUnknown*)
{
    return true;
}

bool CBaseConverter::OnLastElementRemoved()
{
    return true;
}

void CBaseConverter::Report(IUnknown*, ReportSeverity) {}

void CBaseConverter::ReportMessage(ATOM32 messageId, ReportSeverity severity,
                                   ReportObjectKind objectKind)
{
    // Goes through the variant with parameters, so the checks for a missing context or report
    // stand in one place.
    ReportMessageWithParams(messageId, ReportParams(), severity, objectKind);
}

void CBaseConverter::ReportMessageWithParams(ATOM32 messageId, const ReportParams& params,
                                             ReportSeverity severity, ReportObjectKind objectKind)
{
    if (context_ && context_->report)
        context_->report->AddMessage(messageId, params, severity, objectKind, -1);
}
