// Optional-content contexts of the stand-in core library.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include "host/IQZK.h"

namespace qzk
{

// A new context: every group follows its document's default configuration until SetVisible.
ComPtr<IQZK_OCContext> NewOCContext();

// The state the default configuration (/OCProperties /D) gives an indirect group: /BaseState
// (ON when missing), then the exceptions its /ON or /OFF array lists.  True for a group that
// belongs to no document or a document without a configuration.
bool DefaultGroupState(QPDFObjectHandle group);

} // namespace qzk
