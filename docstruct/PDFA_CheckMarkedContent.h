// In runs with "AutoPDFAConformance" for PDF/A parts 1 to 3: a document that is not marked
// ("MarkInfo" "Marked" not true) cannot stay at level "a"; the level is lowered to "b" with a
// warning, and "MarkInfo" is left saying the document is not marked.
#pragma once

#include <cstdint>

#include "core/CBaseConverter.h"

class PDFA_CheckMarkedContent : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~PDFA_CheckMarkedContent() override = default;

    // Active when "Conformance" is 0 (level "a") or less.
    void Init() override;
    // The "MarkInfo" test.  False for an object that is not a document; true otherwise.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelDocument; }
    // "Document is not marked. Conformance level has been reduced to B" with the given severity,
    // object kind document, no location.
    void Report(IUnknown* object, ReportSeverity severity) override;

private:
    std::uint8_t active_ = 0;
};
