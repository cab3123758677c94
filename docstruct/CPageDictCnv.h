// PDF/X page dictionary: page actions go; a separated plate ("SeparationInfo") is an error;
// PDF/X-1a and PDF/X-3 admit no scale factor other than 1 ("UserUnit" 1 is dropped); PDF/X-4
// drops presentation steps.
#pragma once

#include "core/CBaseConverter.h"

class CPageDictCnv : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~CPageDictCnv() override = default;

    // False for an object that is not a page and when an error was recorded (the other repairs
    // of the page are still made); true otherwise.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelPage; }
};
