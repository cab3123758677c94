// The XMP check of the "Metadata" of every marked-content property list, once per list.
#pragma once

#include <map>

#include "core/CBaseConverter.h"

class CMCMetadata : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    // False for no element or an object that is not one; otherwise the result of the check of
    // a property list not seen before (always true), or true.
    bool Convert(IUnknown* object) override;
    ~CMCMetadata() override = default;
    int GetLevel() const override { return kLevelElement; }

private:
    // The lists already checked, by identity; each is held while it is remembered, so its
    // address cannot be taken by another object.
    std::map<IUnknown*, ComPtr<IUnknown>> processed_;
};
