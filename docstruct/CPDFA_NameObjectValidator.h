// PDF/A-4: only names and dictionary keys must be UTF-8; no size or range limits apply.
#pragma once

#include "docstruct/PDFA_ObjectValidatorConvertor.h"

class CPDFA_NameObjectValidator : public PDFA_ObjectValidatorConvertor
{
public:
    using PDFA_ObjectValidatorConvertor::PDFA_ObjectValidatorConvertor;
    ~CPDFA_NameObjectValidator() override = default;

    void Init() override {}
    bool CheckObject(IQZS_Object* object, int depth = 0) override;
    bool CheckNameBytes(const std::uint8_t* bytes, std::size_t length, std::size_t held) override;
};
