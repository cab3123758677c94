// PDF/A-4: the XMP check of the document's packet, then the Info and XMP agreement, then the
// Info dictionary leaves the trailer (and the catalog gets a "PieceInfo" dictionary).
#pragma once

#include <memory>

#include "metadata/CDocInformationDict.h"

class CMetadataESchemaConverter;

class CDocInfoAndMetadata : public CDocInformationDict
{
public:
    // Makes and initialises its own XMP converter (identifier 108).
    CDocInfoAndMetadata(CConfig* context, int id);
    // False for an object that is not a core document or when one of its two steps fails.
    bool Convert(IUnknown* object) override;
    // Does nothing: the run's kind does not matter here.
    void Init() override {}
    ~CDocInfoAndMetadata() override;

private:
    std::unique_ptr<CMetadataESchemaConverter> xmp_;
};
