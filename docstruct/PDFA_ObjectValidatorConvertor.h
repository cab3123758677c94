// The implementation limits of the standards on PDF objects: integer and real ranges,
// dictionary and array sizes, name and (part 1) string lengths and, from part 2 on, names in
// UTF-8.  Walks every
// indirect object once and descends only into direct objects.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/CBaseConverter.h"
#include "host/IQZS.h"

class PDFA_ObjectValidatorConvertor : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~PDFA_ObjectValidatorConvertor() override = default;

    // The AND of CheckObject over every indirect object; false for an object that is not a
    // document.  Every finding is reported and the walk goes on.
    bool Convert(IUnknown* object) override;
    // Sets the four limits.
    void Init() override;
    int GetLevel() const override { return kLevelDocument; }

    virtual bool CheckObject(IQZS_Object* object, int depth = 0);
    // bytes: the first `held` bytes of a name or key whose full length is `length`.
    virtual bool CheckNameBytes(const std::uint8_t* bytes, std::size_t length, std::size_t held);
    virtual bool CheckName(IQZS_Object* name);
    bool CheckArraySize(IQZS_Object* array);
    // Part 1: a string of more than 65535 bytes is an error (the part raises no automatic
    // conformance change for it, as for arrays: no repair keeps the data).
    bool CheckStringLength(IQZS_Object* string);

protected:
    int Part() const;
    void ReportLimit(ATOM32 messageId, const char16_t* kind, const std::u16string& limit);

    std::int64_t maxInteger_ = 0;
    std::int64_t minInteger_ = 0;
    std::uint32_t maxNameLength_ = 0;
    std::uint32_t maxArraySize_ = 0;
    std::uint32_t maxStringLength_ = 0;
};
