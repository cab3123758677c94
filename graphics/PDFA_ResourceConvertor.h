// The resource level: for one page, every distinct object listed in the page's resources and,
// through the "Resources" of the objects found there (forms, patterns, Type 3 fonts), in the
// resources they use, goes once through the resource-level converters of its own list.
//
// The page drivers run it once per page, after the page's contents were walked, so that the
// graphics states the walk wrote into the resources are checked too.
#pragma once

#include <cstdint>
#include <vector>

#include "core/LeveledConverter.h"

class PDFA_ResourceConvertor : public LeveledConverter
{
public:
    using LeveledConverter::LeveledConverter;

    // No page yet (-1); adds the extended-graphics-state converter (401) to the own list.
    void Init() override;
    // One page (an IQZK_Page; none or anything else: false).  Collects the resource objects
    // (CollectResources) from the page's "Resources", or, for a page without its own, from
    // the nearest ancestor of the page tree that has them (the resources the page inherits);
    // runs the own list once on each of them in the order found (LeveledConverter::
    // ConvertChildren: a cancelled run stops there); then Finish of the own list.  The AND of
    // all answers.  The page number is kept as the location of the children's findings.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelResource; }

    // The number of the page being converted; -1 before the first.
    std::int32_t GetPageNumber() const noexcept { return pageNumber_; }

    // The distinct objects (by identity) of resources and of the resources they use, in
    // depth-first order: for each category that is a dictionary (Font, XObject, ExtGState,
    // ColorSpace, Pattern, Shading, Properties, ...), each of its values, each followed by what
    // its own "Resources" hold.  An object found again is passed over with what it uses, so a
    // form that lists itself, or two forms that list each other, end the search; a resource
    // dictionary met again is not searched again.  None for an object that is no dictionary or
    // stream.  Uses no recursion: the chain of nested resources in a file can be as long as
    // the file.  Host failures raise _com_error.
    static std::vector<ComPtr<IQZS_Object>> CollectResources(IQZS_Object* resources);

private:
    std::int32_t pageNumber_ = -1;
};
