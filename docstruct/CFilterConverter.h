// Stream filters: LZW-compressed streams (in every run), and JBIG2-compressed streams in PDF/X-1a
// and PDF/X-3 runs, are decoded and compressed again with Flate; a stream whose filter chain the
// host cannot read fails the step from part 2 on.
#pragma once

#include "core/CBaseConverter.h"
#include "core/ConversionReport.h"
#include "host/IQZS.h"

class CFilterConverter : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~CFilterConverter() override = default;

    void Init() override;
    // Walks every indirect object; true when the walk ended, false (the walk stopped at that
    // stream) for a stream whose filter chain cannot be read or whose data cannot be decoded,
    // except in part 1, where such a stream stays as it is.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelDocument; }
    // mode 2: the fix "%1 was substituted for %2" for the filter found.
    void Report(IUnknown* object, ReportSeverity severity) override;

    // True when the stream has a forbidden filter, which becomes the found filter; *readable is
    // false when the host cannot read the stream's filter chain.
    bool FindForbiddenFilter(IQZS_Object* stream, bool* readable);
    // The filter's name as a report parameter.
    ReportParam FilterName(ATOM32 atom) const;

private:
    ATOM32 replacement_ = 0;
    ATOM32 found_ = 0;
};
