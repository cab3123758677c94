// PDF/X: keeps annotations out of the printed area — each one that meets the bleed box is moved
// beside it, on the side the page rotation turns outwards (or removed, when
// "RemoveAnnotsFromPrintableArea" is set) — removes subtypes the standard does not admit, and
// removes actions, additional actions, optional-content membership (except for PDF/X-4) and a
// self-referring "Kids".  Trap networks and printer's marks belong to the print and stay.  A
// removed widget is detached from its parent field and from the form's "Fields".
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/CBaseConverter.h"
#include "docstruct/AnnotCommon.h"

class CPDFX_AnnotConverter : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~CPDFX_AnnotConverter() override;

    void Init() override;
    // False for an object that is not a page; otherwise true.  Host failures raise _com_error.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelPage; }

    void ConvertAnnot(IQZK_Annotation* annotation, int index);

    const docstruct::SubtypeSet& AdmittedSubtypes() const noexcept { return subtypes_; }

private:
    void RemoveMarkedAnnots();
    bool IsPdfX4() const;

    docstruct::SubtypeSet subtypes_;
    std::vector<std::pair<std::int32_t, ATOM32>> removals_;
    ComPtr<IQZK_Page> page_;
};
