// Removes the transfer function from every element's graphics state (the standards forbid
// them), reporting "pdfa.msg.fix.remove_TR" for each element that had one, or whose state
// only says one is in force (flag QZK_GS_TRANSFER_SET).
#pragma once

#include "core/CBaseConverter.h"

class CRemoveTransferFunction : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    // False for no element or an object that is none; otherwise true, the state stored back on
    // the element in every case.  Host failures raise _com_error.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelElement; }
};
