// PDF/X-1a and PDF/X-3: a document that names an external file through a file specification
// (a dictionary whose "F" is a non-empty string) is refused.
#pragma once

#include "core/CBaseConverter.h"

class CFileSpecification : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~CFileSpecification() override = default;

    // Walks every indirect object; the first dictionary whose "F" is a string with text gives
    // the error "pdfa.msg.err.filespecification" and false.  True when there is none; false
    // without change for an object that is not a document.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelDocument; }
};
