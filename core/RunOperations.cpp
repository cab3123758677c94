/*
 * Forwards calls to the operations that a run's context holds, passing along its translator or the
 * context itself.
 */
#include "core/RunOperations.h"

#include "core/CConfig.h"

void SetRunColorTarget(CConfig* context, IQZK_Document* document, int family, std::int32_t maxBits)
{
    // Calling an empty std::function would throw std::bad_function_call, so it is tested first.
    if (!context || !context->operations.setColorTarget) return;
    context->operations.setColorTarget(context->translator, document, family, maxBits);
}

void SetRunGraphicsState(CConfig* context, IQZK_Element* element)
{
    if (!context || !context->operations.setGraphicsState) return;
    context->operations.setGraphicsState(context->translator, element);
}

bool RunRasterizeElement(CConfig* context, IQZK_Document* document, IQZK_Element* element,
                         ContentIterator* iterator, bool& status)
{
    // Set first, so a skipped call is not taken for an element that covers no pixel.
    status = true;
    if (!context || !context->operations.rasterizeElement) return false;
    return context->operations.rasterizeElement(document, element, iterator, context, status);
}
