// The PDF/A identification (pdfaid "part", "conformance" and, for part 4, "rev") stamped into
// the document's XMP as the last step of a successful PDF/A run, so that a document that failed
// its conversion never claims conformance.
#pragma once

#include <string>

#include "core/CBaseConverter.h"

class PDFA_ApplyConformanceLevelToXMP : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    // Takes the texts from the settings' "Part" and "Conformance".
    void Init() override;
    // Writes part and conformance when the XMP says otherwise (the fix
    // "pdfa.msg.fix.set_PDFA_version_conformance"), and rev every time.  False for an object
    // that is not a core document and when no metadata object can be had.
    bool Convert(IUnknown* object) override;
    ~PDFA_ApplyConformanceLevelToXMP() override = default;
    int GetLevel() const override { return kLevelDocument; }

    const std::u16string& Part() const { return part_; }
    const std::u16string& Conformance() const { return conformance_; }
    const std::u16string& Rev() const { return rev_; }

private:
    std::u16string part_;
    std::u16string conformance_;
    std::u16string rev_;
};
