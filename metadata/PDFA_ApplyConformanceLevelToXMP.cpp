#include "metadata/PDFA_ApplyConformanceLevelToXMP.h"

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/StringIdTable.h"
#include "platform/bstr.h"

namespace
{
const char16_t kPdfaId[] = u"http://www.aiim.org/pdfa/ns/id/";
}

void PDFA_ApplyConformanceLevelToXMP::Init()
{
    part_ = u"2";
    conformance_ = u"B";
    rev_.clear();
    CConfig* context = GetContext();
    const ConverterParams* settings = context ? context->settings.get() : nullptr;
    if (!settings) return;
    switch (settings->part) {
    case 1:
        part_ = u"1";
        break;
    case 2:
        part_ = u"2";
        break;
    case 3:
        part_ = u"3";
        break;
    case 4:
        part_ = u"4";
        conformance_.clear();
        rev_ = u"2020";
        if (settings->conformance == 1) conformance_ = u"E";
        if (settings->conformance == 2) conformance_ = u"F";
        break;
    default:
        break;
    }
    if (settings->part != 4) {
        if (settings->conformance == 0) conformance_ = u"A";
        if (settings->conformance == 2) conformance_ = u"U";
    }
}

bool PDFA_ApplyConformanceLevelToXMP::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> document = ComPtr<IQZK_Document>::FromUnknown(object);
    if (!document) return false;
    ComPtr<IQZK_Metadata> metadata;
    CheckHr(document->GetMetadata(-1, metadata.put()));
    if (!metadata) return false;
    Bstr part, conformance;
    CheckHr(metadata->GetProperty(kPdfaId, u"part", part.put()));
    CheckHr(metadata->GetProperty(kPdfaId, u"conformance", conformance.put()));
    if (part.str() != part_ || conformance.str() != conformance_) {
        metadata->SetProperty(kPdfaId, u"", u"part", part_.c_str());
        metadata->SetProperty(kPdfaId, u"", u"conformance", conformance_.c_str());
        ReportMessage(StringId("pdfa.msg.fix.set_PDFA_version_conformance"), kSeverityFix,
                      kLevelDocument);
    }
    if (!rev_.empty()) metadata->SetProperty(kPdfaId, u"", u"rev", rev_.c_str());
    return true;
}
