// Gives a page that has no resources at all an empty resource dictionary (page level).
#pragma once

#include "core/CBaseConverter.h"

class PDFA_ResourceDictionaryCreator : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;

    // False for an object that is no IQZK_Page.  A page dictionary that is missing, is not a
    // dictionary, has a "Resources" entry, or inherits one from an ancestor of the page tree is
    // left alone.  Otherwise a new empty indirect dictionary becomes the page's "Resources" and
    // the fix is reported.  True in those cases.  Host failures raise _com_error.
    //
    // Inherited resources count as resources: an empty dictionary on the page would hide them
    // from every reader and the page would lose its fonts and images.  The "Parent" chain is
    // followed until a node comes back (a loop in a damaged tree) or none is left.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelPage; }
    // "pdfa.msg.fix.create_res_dict" with the given severity, object kind page, at the page's
    // number; nothing without a report.
    void Report(IUnknown* object, ReportSeverity severity) override;
};
