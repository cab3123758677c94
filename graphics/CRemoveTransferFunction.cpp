/*
 * Clears the transfer function and its flag from an element's graphics state, and stores the state
 * back on the element when it changed something.
 */
#include "graphics/CRemoveTransferFunction.h"

#include "core/StringIdTable.h"
#include "host/IQZK_Content.h"

bool CRemoveTransferFunction::Convert(IUnknown* object)
{
    if (!object) return false;
    ComPtr<IQZK_Element> element = ComPtr<IQZK_Element>::FromUnknown(object);
    if (!element) return false;
    ComPtr<IQZK_GraphicsState> state;
    CheckHr(element->GetGraphicsState(state.put()));
    if (!state) return true;
    ComPtr<IQZK_TransferFunction> function;
    CheckHr(state->GetTransferFunction(function.put()));
    LONG flags = 0;
    CheckHr(state->GetFlags(&flags));
    // The flag alone is enough, so a state without a function object is cleared too.
    if (function || (flags & QZK_GS_TRANSFER_SET)) {
        CheckHr(state->SetTransferFunction(nullptr));
        // Masks out one bit; the other flags keep their values.
        CheckHr(state->SetFlags(flags & ~QZK_GS_TRANSFER_SET));
        ReportMessage(StringId("pdfa.msg.fix.remove_TR"), kSeverityFix, kObjectElement);
        CheckHr(element->SetGraphicsState(state.get()));
    }
    return true;
}
