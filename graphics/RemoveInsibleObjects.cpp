/*
 * Filters painting elements during a content walk by their matrix: Convert rules out foreign
 * objects and non-painting types first, then tests the matrix, and calls Report only after the
 * parent's walk has confirmed the removal.
 */
#include "graphics/RemoveInsibleObjects.h"

#include "core/CConfig.h"
#include "core/ContentIterator.h"
#include "core/LeveledConverter.h"
#include "core/StringIdTable.h"
#include "host/IQZK_Content.h"

namespace
{

bool PaintsThroughMatrix(LONG type) noexcept
{
    switch (type) {
    case QZK_ELEMENT_PATH:
    case QZK_ELEMENT_TEXT:
    case QZK_ELEMENT_IMAGE:
    case QZK_ELEMENT_INLINE_IMAGE:
    case QZK_ELEMENT_FORM:
    case QZK_ELEMENT_SHADING:
        return true;
    default:
        return false;
    }
}

} // namespace

bool RemoveInsibleObjects::Convert(IUnknown* object)
{
    if (!object) return false;
    ComPtr<IQZK_Element> element;
    const HRESULT hr = object->QueryInterface(qz::iid_of<IQZK_Element>(), element.put_void());
    if (hr == E_NOINTERFACE) return false;
    CheckHr(hr);
    if (!element) return false;

    // Starts at a value outside the switch, so an element whose type stays unset counts as one to
    // keep.
    LONG type = -1;
    CheckHr(element->GetType(&type));
    if (!PaintsThroughMatrix(type)) return true;
    double m[6] = {1, 0, 0, 1, 0, 0};
    CheckHr(element->GetMatrix(m));
    // An exact test: a scale of 1e-9 is kept, and so is a NaN entry, since it equals nothing. The
    // translation in m[4] and m[5] plays no part.
    if (!(m[0] == 0.0 && m[1] == m[0] && m[2] == m[0] && m[3] == m[0])) return true;

    ContentIterator* walk = GetParent() ? GetParent()->GetContentIterator() : nullptr;
    if (walk && walk->RemoveCurrentElement()) Report(element.get(), kSeverityFix);
    return true;
}

void RemoveInsibleObjects::Report(IUnknown*, ReportSeverity severity)
{
    CConfig* context = GetContext();
    if (!context || !context->report) return;
    ReportMessage(StringId("pdfa.msg.fix.remove_element_with_zero_cm"), severity, kObjectElement);
}
